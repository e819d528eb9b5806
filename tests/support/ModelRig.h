// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AppFakes.h"
#include "AppModel.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace brelt::testing {

// The model on fakes, with every change notification recorded.
struct ModelRig : AppFakes {
    std::shared_ptr<AppModel> model;
    std::vector<AppProperty> changes;
    AppModel::Subscription subscription;

    AppModel& start() {
        model = AppModel::make(dependencies());
        subscription = model->subscribe([this](AppProperty p) { changes.push_back(p); });
        return *model;
    }

    // Arms and checks that it worked.
    void armOrFail() {
        model->arm();
        ASSERT_EQ(model->errorMessage(), std::nullopt);
        ASSERT_TRUE(model->state().isArmed());
    }

    // The charger pulled out while armed; with no grace the alarm fires and its responses run.
    void unplug() {
        power->notify(false);
        clock->runDue();
    }

    int count(AppProperty property) const {
        return static_cast<int>(std::count(changes.begin(), changes.end(), property));
    }
};

} // namespace brelt::testing
