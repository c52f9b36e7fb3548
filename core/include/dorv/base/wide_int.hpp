// A signed 128-bit integer usable as the count of std::chrono durations.
//
// The compiler's __int128 is wide enough, but the standard library does not
// take it for an integer type in strict standard mode and cannot write it to
// a stream, so durations counted in it cannot be printed (GoogleTest prints
// the values it compares). This class wraps it: integers convert to it
// implicitly, it converts back to an integer type only explicitly, and it
// writes itself in decimal.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <limits>

namespace dorv {

class WideInt {
public:
    __extension__ using Raw = __int128;
    __extension__ using RawUnsigned = unsigned __int128;

    constexpr WideInt() = default;
    // Implicit, as between built-in integer types that widen.
    template <std::integral Integer>
    constexpr WideInt(Integer value) : value_(value) {}

    [[nodiscard]] static constexpr WideInt from_raw(Raw value) {
        WideInt wide;
        wide.value_ = value;
        return wide;
    }
    [[nodiscard]] constexpr Raw raw() const { return value_; }

    template <std::integral Integer>
    constexpr explicit operator Integer() const {
        return static_cast<Integer>(value_);
    }

    constexpr WideInt operator+() const { return *this; }
    constexpr WideInt operator-() const { return from_raw(-value_); }
    constexpr WideInt& operator++() {
        ++value_;
        return *this;
    }
    constexpr WideInt& operator--() {
        --value_;
        return *this;
    }
    constexpr WideInt operator++(int) { return from_raw(value_++); }
    constexpr WideInt operator--(int) { return from_raw(value_--); }
    constexpr WideInt& operator+=(WideInt other) {
        value_ += other.value_;
        return *this;
    }
    constexpr WideInt& operator-=(WideInt other) {
        value_ -= other.value_;
        return *this;
    }
    constexpr WideInt& operator*=(WideInt other) {
        value_ *= other.value_;
        return *this;
    }
    constexpr WideInt& operator/=(WideInt other) {
        value_ /= other.value_;
        return *this;
    }
    constexpr WideInt& operator%=(WideInt other) {
        value_ %= other.value_;
        return *this;
    }

    friend constexpr WideInt operator+(WideInt a, WideInt b) { return a += b; }
    friend constexpr WideInt operator-(WideInt a, WideInt b) { return a -= b; }
    friend constexpr WideInt operator*(WideInt a, WideInt b) { return a *= b; }
    friend constexpr WideInt operator/(WideInt a, WideInt b) { return a /= b; }
    friend constexpr WideInt operator%(WideInt a, WideInt b) { return a %= b; }
    friend constexpr bool operator==(WideInt a, WideInt b) { return a.value_ == b.value_; }
    friend constexpr std::strong_ordering operator<=>(WideInt a, WideInt b) {
        if (a.value_ < b.value_) return std::strong_ordering::less;
        if (a.value_ > b.value_) return std::strong_ordering::greater;
        return std::strong_ordering::equal;
    }

    // Decimal digits, as for the built-in integers.
    friend std::ostream& operator<<(std::ostream& out, WideInt value);

private:
    Raw value_ = 0;
};

}  // namespace dorv

template <>
struct std::numeric_limits<dorv::WideInt> {
    static constexpr bool is_specialized = true;
    static constexpr bool is_signed = true;
    static constexpr bool is_integer = true;
    static constexpr bool is_exact = true;
    static constexpr bool is_bounded = true;
    static constexpr int digits = 127;
    static constexpr int radix = 2;
    static constexpr dorv::WideInt max() noexcept {
        return dorv::WideInt::from_raw(static_cast<dorv::WideInt::Raw>(~dorv::WideInt::RawUnsigned{0} >> 1));
    }
    static constexpr dorv::WideInt min() noexcept { return -max() - 1; }
    static constexpr dorv::WideInt lowest() noexcept { return min(); }
};
