/*
 * Builds a model of made-up libraries, groups and elements in memory and writes it as the state
 * file that a library process then loads. Ids, names and order keys come from running numbers, so
 * the same shape gives the same ones in each run; the dates count up from one day before the call.
 * `seedDataFolder()` first rejects shapes that don't add up, then fills the libraries in order.
 */
#include "SeededStore.h"

#include "Model.h"
#include "Platform.h"
#include "Records.h"

#include <cstdio>
#include <numeric>
#include <stdexcept>

namespace lumo::test {

namespace fs = std::filesystem;
using namespace lumo::libproc;

namespace {

// Fixed-width, so that the texts sort as the numbers do.
std::string numbered(const char* prefix, size_t n) {
    // The longest prefix used here, "library-0000000-group-", has 22 characters; with seven digits
    // and the terminator it takes 30 of the 32.
    char text[32];
    std::snprintf(text, sizeof text, "%s%07zu", prefix, n);
    return text;
}

// An order key (letters only) that sorts as the numbers do.
std::string orderKey(size_t n) {
    // After the fixed 'm' come five base-26 digits, the last one the lowest: 27 gives "maaabb".
    // Keys repeat from 26^5 (11,881,376) on.
    std::string key(6, 'a');
    key[0] = 'm';
    for (size_t i = key.size() - 1; i > 0; --i, n /= 26)
        key[i] = static_cast<char>('a' + n % 26);
    return key;
}

Element element(size_t n, int64_t date, const std::vector<Group>& groups) {
    Element e;
    e.id = numbered("element-", n);
    e.name = numbered("Element ", n);
    e.type = kSeededElementType;
    e.created = e.modified = date;
    e.tags = {"seeded"};
    e.customData["seed#n"] = std::to_string(n);
    Representation primary;
    primary.id = numbered("rep-", n);
    primary.type = "image/png";
    primary.relationship = "primary";
    primary.url = "https://example.invalid/" + e.id + ".png";
    primary.isExternalLink = true;
    e.representations.push_back(std::move(primary));
    // Elements with an even number take the groups in turn: with three groups, 0, 2, 4 and 6 go to
    // groups 0, 1, 2 and 0.
    if (!groups.empty() && n % 2 == 0) {
        const Group& g = groups[(n / 2) % groups.size()];
        e.groups.push_back({g.id, g.classifier, orderKey(n)});
    }
    return e;
}

} // namespace

SeededStore seedDataFolder(const fs::path& dataFolder, const StoreShape& shape) {
    // Checked before the subtractions below, which would wrap around in `size_t`.
    const size_t sized = std::accumulate(shape.sizedLibraries.begin(), shape.sizedLibraries.end(), size_t{0});
    if (shape.sizedLibraries.size() > shape.libraries || sized > shape.elements)
        throw std::invalid_argument("the sized libraries do not fit the store");
    const size_t others = shape.libraries - shape.sizedLibraries.size();
    if (others == 0 && sized != shape.elements)
        throw std::invalid_argument("no library for the other elements");

    Model model;
    model.elementTypes = {kSeededElementType};
    SeededStore seeded;
    seeded.elementTypes = model.elementTypes;
    const int64_t base = nowMs() - 86400000;
    size_t next = 0;
    for (size_t l = 0; l < shape.libraries; ++l) {
        Library lib;
        lib.id = numbered("library-", l);
        lib.name = numbered("Library ", l);
        lib.created = lib.modified = base + static_cast<int64_t>(l);
        const bool isSized = l < shape.sizedLibraries.size();
        size_t count = 0;
        if (isSized) {
            count = shape.sizedLibraries[l];
            for (size_t g = 0; g < shape.groups; ++g) {
                Group group;
                group.id = numbered((lib.id + "-group-").c_str(), g);
                group.name = numbered("Group ", g);
                group.order = orderKey(g);
                group.created = group.modified = lib.created;
                lib.groups.push_back(std::move(group));
            }
        } else {
            const size_t index = l - shape.sizedLibraries.size();
            const size_t rest = shape.elements - sized;
            // The first libraries take the remainder, one each: 10 elements over 3 libraries make
            // 4, 3 and 3.
            count = rest / others + (index < rest % others ? 1 : 0);
        }
        lib.elements.reserve(count);
        // `next` runs on across libraries, which keeps element ids unique in the whole store. The
        // groups must be complete by now, since elements refer to them.
        for (size_t i = 0; i < count; ++i, ++next)
            lib.elements.push_back(element(next, base + static_cast<int64_t>(next), lib.groups));
        // The id is copied before `lib` is moved from.
        seeded.libraryIds.push_back(lib.id);
        model.libraries.push_back(std::move(lib));
    }
    fs::create_directories(dataFolder);
    RecordContext context{"localhost", fs::absolute(dataFolder / "content"), true};
    replaceFileAtomically(dataFolder / "state.json", stateText(model, context), false);
    return seeded;
}

} // namespace lumo::test
