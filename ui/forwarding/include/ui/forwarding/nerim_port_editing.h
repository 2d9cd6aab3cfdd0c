#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

#include <core/forwarding/nerim_tcp_forward_rule.h>
#include <ui/forwarding/model/nerim_port_forwarding_model.h>
#include <ui/forwarding/nerim_port_editor.h>
#include <ui/shared/nerim_widget_context.h>

namespace nerim {

// What the ports page and the detail tab present over themselves: the rule editor while a rule
// is being edited, and the delete confirmation while one awaits deletion. Each opens fresh
// (window-modal, with open()) and its state ends when it closes. In the confirmation
// "删除映射" is destructive and "取消" is both the Escape and the default button, so Return
// never deletes.
// Owning thread: the GUI thread; `owner` is the window the sheets belong to.
class NerimPortEditing : public QObject {

public:
    NerimPortEditing(NerimWidgetContext context, std::shared_ptr<NerimPortForwardingModel> model,
                     QWidget* owner);
    ~NerimPortEditing() override;

    void edit(const NerimTCPForwardRule& rule);
    void confirmDelete(const NerimTCPForwardRule& rule);

    const std::optional<NerimTCPForwardRule>& editing() const { return editing_; }
    const std::optional<NerimTCPForwardRule>& deleting() const { return deleting_; }
    NerimPortEditor* editor() const { return editor_; }
    QMessageBox* confirmation() const { return confirmation_; }

private:
    void deleteConfirmed();

    NerimWidgetContext context_;
    std::shared_ptr<NerimPortForwardingModel> model_;
    QWidget* owner_;
    std::optional<NerimTCPForwardRule> editing_;
    std::optional<NerimTCPForwardRule> deleting_;
    QPointer<NerimPortEditor> editor_;
    QPointer<QMessageBox> confirmation_;
};

} // namespace nerim
