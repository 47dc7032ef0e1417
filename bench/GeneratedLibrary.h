/*
 * Builds JSON text by plain string appends, with nothing random, so equal element counts give
 * equal text. makeLibraryText writes the library's head, then one object per element with its
 * representations nested inside, and takes the element's place in group G1 from orderKey.
 */
#pragma once

// The answer of the library service for one library of many elements, each with three
// representations, custom data and a place in the library's one group, as the benchmarks read it.

#include <string>

namespace benchdata {

// A distinct order key (letters only) for each number.
inline std::string orderKey(int number) {
    // Base-26 digits follow the "b", lowest first: 0 gives "ba", 25 "bz", 26 "bab". The last digit
    // is the highest, and it is 'a' only for 0, so no two keys are equal. They do not sort by
    // number: "bab" (26) comes before "bb" (1). The number must not be negative, or the characters
    // leave the alphabet.
    std::string key = "b";
    // The body runs before the test so that 0 still gets a digit.
    do {
        key += static_cast<char>('a' + number % 26);
        number /= 26;
    } while (number > 0);
    return key;
}

inline std::string makeLibraryText(int elementCount) {
    std::string text =
        R"({"id":"L-bench","name":"Benchmark library","team_id":"T1","created_date":1700000000000,)"
        R"("modified_date":1700000500000,"ownership":"outgoing","collaboration":{"role":"editor"},)"
        R"("custom_data":{"origin":"bench","version":3},)"
        R"("groups":[{"id":"G1","name":"Main","order":"m","classifier":"$default"}],"elements":[)";
    for (int i = 0; i < elementCount; ++i) {
        const std::string id = "E" + std::to_string(i);
        if (i != 0) {
            text += ',';
        }
        text += R"({"id":")" + id + R"(","name":"Element \"number\" )" + std::to_string(i) +
                R"(","is_auto_named":false,"type":"application/vnd.orvex.graphic",)"
                R"("created_date":)" +
                std::to_string(1700000000000 + i) +
                R"(,"modified_date":1700000600000,)"
                R"("tags":["brand","logo"],"groups":[{"id":"G1","order":")" +
                orderKey(i) +
                R"(","classifier":"$default"}],"localized_names":{"fr_FR":"Élément"},)"
                R"("custom_data":{"usage":)" +
                std::to_string(i % 17) +
                R"(,"label":"item \u00e9","meta":{"score":0.75,"flags":[true,false]}},"representations":[)";
        for (int r = 0; r < 3; ++r) {
            if (r != 0) {
                text += ',';
            }
            text += R"({"id":")" + id + "-R" + std::to_string(r) +
                    R"(","type":"image/png","relationship":")" +
                    (r == 0   ? "primary"
                     : r == 1 ? "rendition"
                              : "alternate") +
                    R"(","is_full_size":true,"width":1024,"height":768,"content_length":)" +
                    std::to_string(100000 + i) +
                    R"(,"content_hash":"d41d8cd98f00b204e9800998ecf8427e",)"
                    R"("path":"/data/libraries/L-bench/)" +
                    id + "-" + std::to_string(r) + R"(.png","custom_data":{"dpi":144}})";
        }
        text += "]}";
    }
    // With a count of zero the loop adds nothing and this closes an empty elements array.
    text += "]}";
    return text;
}

} // namespace benchdata
