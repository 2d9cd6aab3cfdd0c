/*
 * Installs Qt's own Simplified Chinese texts while that language is chosen and removes them for
 * any other. The installed_ flag keeps repeated calls from installing the translator twice.
 */
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

#include <ui/nerim_qt_translations.h>

namespace nerim {

NerimQtTranslations::~NerimQtTranslations() {
    remove();
}

void NerimQtTranslations::apply(NerimAppLanguage language) {
    if (language != NerimAppLanguage::simplifiedChinese) {
        remove();
        return;
    }
    if (installed_) {
        return;
    }
    // A file of a few hundred kilobytes, mapped rather than read.
    if (translator_.load(
            QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China),
            QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Stays false when loading or installing fails, so the next apply tries again.
        installed_ = QCoreApplication::installTranslator(&translator_);
    }
}

void NerimQtTranslations::remove() {
    if (installed_) {
        QCoreApplication::removeTranslator(&translator_);
        installed_ = false;
    }
}

} // namespace nerim
