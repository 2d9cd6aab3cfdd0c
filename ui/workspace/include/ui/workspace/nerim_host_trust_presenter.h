#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include <core/identity/nerim_host_trust_request.h>
#include <ui/workspace/nerim_host_trust_sheet.h>

namespace nerim {

// Keeps the host trust sheet in step with a workspace's pending trust request: a sheet for each
// new request, none while there is none. The sheet's confirm accepts the shown request, its
// cancel (and Escape or the window manager's close) rejects it; a sheet that the request
// outlives only by being replaced or cleared is closed without an answer.
// Owning thread: the GUI thread; the window outlives the presenter.
class NerimHostTrustPresenter {
public:
    using Accept = std::function<asio::awaitable<void>(NerimHostTrustRequest)>;

    NerimHostTrustPresenter(QWidget& window, const NerimSheetContext& context, Accept accept,
                            NerimSheetAction reject);
    ~NerimHostTrustPresenter();
    NerimHostTrustPresenter(const NerimHostTrustPresenter&) = delete;
    NerimHostTrustPresenter& operator=(const NerimHostTrustPresenter&) = delete;

    // The workspace's request changed to `request`.
    void present(const std::optional<NerimHostTrustRequest>& request);

    // The open sheet, or null.
    NerimHostTrustSheet* sheet() const { return sheet_.data(); }

private:
    void closeSheet();

    QWidget& window_;
    NerimSheetContext context_;
    Accept accept_;
    NerimSheetAction reject_;
    QPointer<NerimHostTrustSheet> sheet_;
};

} // namespace nerim
