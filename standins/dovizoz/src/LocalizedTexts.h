#pragma once

// The built-in texts of the localizer.

#include <dovizoz/Locale.h>
#include <optional>
#include <string_view>

namespace dovizoz::detail {

// The text of `id` in the locale, else in the first table of the locale's language.
std::optional<std::u16string_view> localizedText(const Locale& locale, std::string_view id);

} // namespace dovizoz::detail
