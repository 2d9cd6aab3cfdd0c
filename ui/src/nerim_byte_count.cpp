#include <QLocale>
#include <limits>

#include <ui/nerim_byte_count.h>

namespace nerim {

QString nerimByteCount(const NerimLocalization& localization, std::uint64_t bytes) {
    const bool chinese = localization.effectiveLanguage() == NerimAppLanguage::simplifiedChinese;
    const QLocale locale(chinese ? QLocale::Chinese : QLocale::English,
                         chinese ? QLocale::China : QLocale::UnitedStates);
    // The formatter takes a signed count; larger sizes show as the largest it can write.
    const auto count =
        static_cast<qint64>(std::min<std::uint64_t>(bytes, std::numeric_limits<qint64>::max()));
    return locale.formattedDataSize(count, 1, QLocale::DataSizeSIFormat);
}

std::string nerimByteCountText(const NerimLocalization& localization, std::uint64_t bytes) {
    return nerimByteCount(localization, bytes).toStdString();
}

} // namespace nerim
