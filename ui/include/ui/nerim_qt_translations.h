#pragma once

#include <QTranslator>

#include <core/text/nerim_app_language.h>

namespace nerim {

// Qt's own texts (standard buttons, the file dialog, the line edit's menu) in the interface
// language: Qt's translation is installed for Chinese, and none for English, which Qt's texts are
// written in. The translation comes from Qt's own translations folder; without it Qt's texts
// stay English. Owning thread: the GUI thread; what it installed goes with it.
class NerimQtTranslations {
public:
    NerimQtTranslations() = default;
    NerimQtTranslations(const NerimQtTranslations&) = delete;
    NerimQtTranslations& operator=(const NerimQtTranslations&) = delete;
    ~NerimQtTranslations();

    // `language` is an effective language: english or simplifiedChinese.
    void apply(NerimAppLanguage language);
    bool installed() const { return installed_; }

private:
    void remove();

    QTranslator translator_;
    bool installed_ = false;
};

} // namespace nerim
