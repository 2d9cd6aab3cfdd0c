// The find bar's controls, their layout and the callbacks they report through.
#include <QBuffer>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>
#include <algorithm>

#include <terminal/view/find_bar_view.h>

namespace brisel {
namespace {

// Drawn for desktops whose icon theme lacks the freedesktop names.
constexpr const char* chevronUpSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M3.5 10.5 8 6l4.5 4.5")"
    R"( fill="none" stroke="#6f6f6f" stroke-width="1.6" stroke-linecap="round"/></svg>)";
constexpr const char* chevronDownSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M3.5 5.5 8 10l4.5-4.5")"
    R"( fill="none" stroke="#6f6f6f" stroke-width="1.6" stroke-linecap="round"/></svg>)";
constexpr const char* crossSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M4.5 4.5l7 7m0-7-7 7")"
    R"( fill="none" stroke="#6f6f6f" stroke-width="1.6" stroke-linecap="round"/></svg>)";

// Renders the drawing at several sizes so that a 16-point icon stays sharp on denser screens;
// scale 2 can use the 32-pixel image. A size that fails to decode is left out, so without SVG
// support the icon is empty.
QIcon svgIcon(const char* svg) {
    QIcon icon;
    const QByteArray bytes(svg);
    for (const int size : {16, 32, 48}) {
        // Reading moves the buffer's position, so each size gets a new buffer and reader.
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer, "svg");
        reader.setScaledSize(QSize(size, size));
        const QImage image = reader.read();
        if (!image.isNull()) {
            icon.addPixmap(QPixmap::fromImage(image));
        }
    }
    return icon;
}

} // namespace

TerminalFindBarView::TerminalFindBarView(QWidget* parent) : QFrame(parent) {
    setObjectName("TerminalFindBarView");
    // paintEvent draws a rounded background itself; an automatic fill would also colour the
    // corners outside it.
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    // NOLINTBEGIN(cppcoreguidelines-owning-memory): children of the bar
    searchField_ = new QLineEdit(this);
    searchField_->setPlaceholderText("Find");
    searchField_->setClearButtonEnabled(true);
    searchField_->setMinimumWidth(200);
    searchField_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The filter sees Return and Escape before the field does.
    searchField_->installEventFilter(this);
    // textEdited, unlike textChanged, stays silent when code sets the text, so filling the field
    // from outside starts no search.
    QObject::connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (onSearchChanged) {
            onSearchChanged(text.toStdString());
        }
    });
    previousButton_ = makeButton("go-up", chevronUpSvg, "Previous");
    nextButton_ = makeButton("go-down", chevronDownSvg, "Next");
    closeButton_ = makeButton("window-close", crossSvg, "Close");
    QObject::connect(previousButton_, &QToolButton::clicked, this, [this] {
        if (onFindPrevious) {
            onFindPrevious();
        }
    });
    QObject::connect(nextButton_, &QToolButton::clicked, this, [this] {
        if (onFindNext) {
            onFindNext();
        }
    });
    QObject::connect(closeButton_, &QToolButton::clicked, this, [this] {
        if (onClose) {
            onClose();
        }
    });
    // options() reads all three boxes, so none may be toggled before the last one exists.
    caseSensitiveButton_ = makeOption("Aa", "Case Sensitive");
    regexButton_ = makeOption(".*", "Regex");
    wholeWordButton_ = makeOption("Word", "Whole Word");

    auto* row = new QHBoxLayout(this);
    // NOLINTEND(cppcoreguidelines-owning-memory)
    row->setContentsMargins(margin, 6, margin, 6);
    row->setSpacing(6);
    for (QWidget* w : std::initializer_list<QWidget*>{searchField_, previousButton_, nextButton_,
                                                      caseSensitiveButton_, regexButton_,
                                                      wholeWordButton_, closeButton_}) {
        // Only the field stretches, so it takes up the spare width while the buttons keep their
        // own.
        row->addWidget(w, w == searchField_ ? 1 : 0, Qt::AlignVCenter);
    }
}

QToolButton* TerminalFindBarView::makeButton(const char* iconName, const char* fallbackSvg,
                                             const char* label) {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): a child of the bar
    auto* button = new QToolButton(this);
    // The theme's icon wins; the drawn one serves only if the theme lacks the name.
    button->setIcon(QIcon::fromTheme(iconName, svgIcon(fallbackSvg)));
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(true);
    button->setToolTip(label);
    // The button has no text, so assistive tools need the name set here.
    button->setAccessibleName(label);
    // Reached by Tab but not by a click, so the typing focus stays in the search field when a
    // button is pressed.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

QCheckBox* TerminalFindBarView::makeOption(const char* title, const char* toolTip) {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): a child of the bar
    auto* box = new QCheckBox(title, this);
    QFont small = box->font();
    small.setPixelSize(11);
    box->setFont(small);
    box->setToolTip(toolTip);
    box->setFocusPolicy(Qt::TabFocus);
    // The new state is ignored because optionChanged reports all three options together.
    QObject::connect(box, &QCheckBox::toggled, this, [this](bool) { optionChanged(); });
    return box;
}

SearchOptions TerminalFindBarView::options() const {
    // Filled by position: case sensitivity, regex, whole word. The order has to match the fields
    // of SearchOptions.
    return {caseSensitiveButton_->isChecked(), regexButton_->isChecked(),
            wholeWordButton_->isChecked()};
}

void TerminalFindBarView::optionChanged() {
    if (onOptionsChanged) {
        onOptionsChanged(options());
    }
}

// Uses the same callbacks as the buttons: Return acts as Next, Shift+Return as Previous.
void TerminalFindBarView::findFromField(bool shift) {
    const auto& action = shift ? onFindPrevious : onFindNext;
    if (action) {
        action();
    }
}

bool TerminalFindBarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == searchField_ && event->type() == QEvent::KeyPress) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        // Qt reports the main key as Return and the one on the keypad as Enter.
        if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) {
            findFromField(key.modifiers().testFlag(Qt::ShiftModifier));
            return true;
        }
        if (key.key() == Qt::Key_Escape) {
            if (onClose) {
                onClose();
            }
            // Escape is consumed even when no close callback is set, so it never reaches the
            // field.
            return true;
        }
    }
    if (watched == searchField_ && event->type() == QEvent::ShortcutOverride) {
        // Escape belongs to the bar, not to a shortcut of the window.
        auto& key = static_cast<QKeyEvent&>(*event);
        if (key.key() == Qt::Key_Escape) {
            // Qt sends this event before it tries shortcuts. Accepting it makes the key arrive as
            // an ordinary KeyPress, which the branch above turns into a close.
            key.accept();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

// Puts the bar in the top right corner of the area. The width is what the margins leave, capped by
// maximumWidth, but the minimum size hint has the last word: in a very narrow area the bar extends
// past the left side rather than squeezing its controls.
void TerminalFindBarView::place(const QRect& area) {
    const int width =
        std::max(minimumSizeHint().width(), std::min(maximumWidth, area.width() - 2 * margin));
    // QRect::right() is the last column inside, one less than the edge: an area from 0 with width
    // 800 returns 799, so 1 is added before the margin and width come off.
    setGeometry(area.right() + 1 - margin - width, area.top() + margin, width, sizeHint().height());
}

void TerminalFindBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The desktop's colours: the view's palette carries the terminal's background.
    const QPalette desktop = QGuiApplication::palette();
    painter.setPen(QPen(desktop.color(QPalette::Mid), 1));
    painter.setBrush(desktop.color(QPalette::Window));
    // The one-wide pen is centred on the path, so an inset of 0.5 makes the left line cover 0 to 1
    // instead of being half cut off at the widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

} // namespace brisel
