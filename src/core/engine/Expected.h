// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

namespace brelt {

// A value or an error, for operations that may fail with one of the small error enumerations.
template <class E>
struct Unexpected {
    E error;
};

// Deduces E, so a function can write return unexpected(error) and let Expected's converting
// constructor do the rest.
template <class E>
Unexpected<E> unexpected(E error) {
    return Unexpected<E>{std::move(error)};
}

template <class T, class E>
class Expected {
public:
    Expected(T value)
        : storage_(std::in_place_index<0>, std::move(value)) {}
    // Slots are chosen by index, not by type, so T and E may be the same type.
    Expected(Unexpected<E> failure)
        : storage_(std::in_place_index<1>, std::move(failure.error)) {}

    bool hasValue() const { return storage_.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    // Check hasValue first. With NDEBUG the assert is gone and std::get throws
    // std::bad_variant_access on a failure.
    T& value() {
        assert(hasValue());
        return std::get<0>(storage_);
    }
    const T& value() const {
        assert(hasValue());
        return std::get<0>(storage_);
    }
    const E& error() const {
        assert(!hasValue());
        return std::get<1>(storage_);
    }

private:
    std::variant<T, E> storage_;
};

// Success is the empty optional, so a default-constructed object means success. error()
// dereferences that optional, which is undefined on success once NDEBUG removes the assert.
template <class E>
class Expected<void, E> {
public:
    Expected() = default;
    Expected(Unexpected<E> failure)
        : error_(std::move(failure.error)) {}

    bool hasValue() const { return !error_.has_value(); }
    explicit operator bool() const { return hasValue(); }

    const E& error() const {
        assert(!hasValue());
        return *error_;
    }

private:
    std::optional<E> error_;
};

} // namespace brelt
