#include <OrvexMox/JSONTreeBuilder.h>
#include <limits>
#include <span>
#include <stdexcept>

namespace OrvexMox {

void JSONTreeBuilder::unsignedInteger(unsigned long long value) {
    // Integer nodes are signed: larger numbers are read as the nearest double, as numbers beyond the
    // unsigned range already are.
    if (value > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
        decimal(static_cast<double>(value));
    else
        integer(static_cast<long long>(value));
}

void JSONTreeBuilder::endObject() {
    const Open open = open_.back();
    open_.pop_back();
    if (keys_.size() - open.firstKey != values_.size() - open.firstValue)
        throw std::logic_error("JSONTreeBuilder: every member of an object needs its name");
    // Members stay in the order given until here, so that a later member with the same name wins.
    auto members = JSONObjectImpl::membersFromEntries(std::span(keys_).subspan(open.firstKey),
                                                      std::span(values_).subspan(open.firstValue));
    keys_.resize(open.firstKey);
    values_.resize(open.firstValue);
    push(makeShared<JSONObjectImpl>(pool_, std::move(members)));
}

void JSONTreeBuilder::endArray() {
    const Open open = open_.back();
    open_.pop_back();
    const auto first = values_.begin() + static_cast<std::ptrdiff_t>(open.firstValue);
    auto array =
        makeShared<JSONArrayImpl>(pool_, JSONArrayImpl::Children(std::make_move_iterator(first),
                                                                 std::make_move_iterator(values_.end())));
    values_.erase(first, values_.end());
    push(std::move(array));
}

std::shared_ptr<JSONValueImpl> JSONTreeBuilder::take() {
    if (!open_.empty() || values_.size() != 1)
        return nullptr;
    auto node = std::move(values_.back());
    values_.clear();
    return node;
}

} // namespace OrvexMox
