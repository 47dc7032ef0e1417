#pragma once

#include <dovizoz/Export.h>
#include <string>

namespace dovizoz {

// A locale named language_REGION ("en_US"), or by its language alone ("de").
class DOVIZOZ_API Locale {
public:
    // Normalises "de-DE", "de_DE.UTF-8" and "de_DE@euro" to "de_DE"; an empty name, "C" and "POSIX"
    // give "en_US".
    explicit Locale(const std::string& name);

    // DOVIZOZ_LOCALE, else the user's locale of the system, else "en_US".
    static Locale Default();

    const std::string& Name() const { return name_; }
    std::string Language() const;
    bool operator==(const Locale& other) const { return name_ == other.name_; }

private:
    std::string name_;
};

} // namespace dovizoz
