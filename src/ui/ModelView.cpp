// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModelView.h"

namespace brelt::ui {

ModelView::ModelView(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent)
    , model_(std::move(model)) {}

// Kept out of the base constructor, where the subclass's sync() and widgets are not there yet.
void ModelView::startSyncing() {
    sync();
    subscription_ = model_->subscribe([this](AppProperty) { sync(); });
}

} // namespace brelt::ui
