// One find string per application: held by a child of the application object.
#include <QCoreApplication>

#include <terminal/view/find_pasteboard.h>

namespace brisel {
namespace {

constexpr const char* holderName = "brisel.FindPasteboard";

class FindPasteboardHolder : public QObject {
public:
    explicit FindPasteboardHolder(QObject* parent) : QObject(parent) { setObjectName(holderName); }
    std::shared_ptr<FindPasteboard> board = std::make_shared<FindPasteboard>();
};

} // namespace

std::shared_ptr<FindPasteboard> FindPasteboard::application() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return std::make_shared<FindPasteboard>();
    }
    auto* holder = dynamic_cast<FindPasteboardHolder*>(
        app->findChild<QObject*>(holderName, Qt::FindDirectChildrenOnly));
    if (holder == nullptr) {
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the application object
        holder = new FindPasteboardHolder(app);
    }
    return holder->board;
}

} // namespace brisel
