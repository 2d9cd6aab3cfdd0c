#pragma once
// A workspace test whose workspace drives a real forwarding model through its seam, in place of
// the recording one.
#include <memory>

#include <core/platform/user_defaults.h>
#include <support/temporary_folder.h>
#include <ui/forwarding/model/nerim_port_forwarding_model.h>

namespace nerim::testing {

template <class Base>
class WithForwardingModel : public Base {
protected:
    void SetUp() override {
        forwardingDefaults_ =
            std::make_shared<UserDefaults>(forwardingFolder_.path() / "defaults.json");
        this->makeForwarding = [this](UUID id) {
            model_ = NerimPortForwardingModel::make(id, {this->mainExecutor(),
                                                         this->core.executor(), &this->clock,
                                                         forwardingDefaults_, this->localization});
            return model_;
        };
        Base::SetUp();
    }

    void TearDown() override {
        Base::TearDown();
        model_.reset();
    }

    std::shared_ptr<NerimPortForwardingModel> model_; // main thread
    test::TemporaryFolder forwardingFolder_;
    std::shared_ptr<UserDefaults> forwardingDefaults_;
};

} // namespace nerim::testing
