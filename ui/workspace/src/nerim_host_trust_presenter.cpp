/*
 * Turns a change of the pending request into opening, keeping or closing one sheet, tracked by a
 * QPointer that empties itself when the sheet is deleted.
 */
#include <ui/workspace/nerim_host_trust_presenter.h>

namespace nerim {

NerimHostTrustPresenter::NerimHostTrustPresenter(QWidget& window, const NerimSheetContext& context,
                                                 Accept accept, NerimSheetAction reject)
    : window_(window), context_(context), accept_(std::move(accept)), reject_(std::move(reject)) {}

NerimHostTrustPresenter::~NerimHostTrustPresenter() {
    closeSheet();
}

void NerimHostTrustPresenter::present(const std::optional<NerimHostTrustRequest>& request) {
    // An equal request keeps its sheet, so a press already made there is not lost.
    if (sheet_ && request && sheet_->request() == *request) {
        return;
    }
    closeSheet();
    if (!request) {
        return;
    }
    // Holds its own copies of the callback and the shown request, so confirm accepts what the user
    // saw.
    NerimSheetAction confirm = [accept = accept_, shown = *request] { return accept(shown); };
    auto* sheet = new NerimHostTrustSheet(context_, *request, std::move(confirm), reject_,
                                          &window_); // owned by the window until it closes
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet_ = sheet;
    sheet->open();
}

void NerimHostTrustPresenter::closeSheet() {
    if (sheet_) {
        sheet_->finish();
        sheet_->deleteLater();
        sheet_.clear();
    }
}

} // namespace nerim
