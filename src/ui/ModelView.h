// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AppModel.h"

#include <QWidget>

#include <memory>

namespace brelt::ui {

// A view of the model: it re-reads everything it shows after each change notification, keeps no copy of the
// model's state, and changes the model only through its operations.
class ModelView : public QWidget {
public:
    ModelView(std::shared_ptr<AppModel> model, QWidget* parent);

protected:
    // Brings every widget in line with the model. Never calls a model operation.
    virtual void sync() = 0;
    // Call at the end of the subclass's constructor.
    void startSyncing();

    AppModel& model() const { return *model_; }

private:
    std::shared_ptr<AppModel> model_;
    AppModel::Subscription subscription_;
};

} // namespace brelt::ui
