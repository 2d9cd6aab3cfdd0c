#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <vector>

#include <core/identity/nerim_host_trust_request.h>
#include <ui/workspace/nerim_fingerprint_card.h>
#include <ui/workspace/nerim_sheet_context.h>

namespace nerim {

namespace sheet {
class SymbolView;
class BusyIndicator;
} // namespace sheet

// Asks the user to trust a server certificate: a first contact, or a known host whose
// certificate has changed (the request has recorded fingerprints). Always dark, 560 wide.
// Pressing either button sets `submitting` for good and starts its action as a task on the GUI
// executor; the presenter closes the sheet when the workspace clears its request. Escape or the
// window manager's close is a cancel while nothing was pressed. No button is default: Return
// answers nothing, least of all a changed certificate.
// Owning thread: the GUI thread.
class NerimHostTrustSheet : public QDialog {
public:
    NerimHostTrustSheet(const NerimSheetContext& context, NerimHostTrustRequest request,
                        NerimSheetAction confirm, NerimSheetAction cancel,
                        QWidget* parent = nullptr);

    const NerimHostTrustRequest& request() const { return request_; }
    bool submitting() const { return submitting_; }
    QPushButton& confirmButton() const { return *confirmButton_; }
    QPushButton& cancelButton() const { return *cancelButton_; }
    const std::vector<NerimFingerprintCard*>& cards() const { return cards_; }
    // The confirm button shows the busy indicator in place of its symbol.
    bool showsBusyIndicator() const;

    // Closes the sheet without answering: the request has gone.
    void finish();

    void reject() override;

private:
    QWidget* makeContent();
    QWidget* makeFooter();
    void press(const NerimSheetAction& action);

    NerimSheetContext context_;
    NerimHostTrustRequest request_;
    NerimSheetAction confirm_;
    NerimSheetAction cancel_;
    bool submitting_ = false;
    std::vector<NerimFingerprintCard*> cards_;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
    sheet::SymbolView* confirmSymbol_ = nullptr;
    sheet::BusyIndicator* busyIndicator_ = nullptr;
};

} // namespace nerim
