#include "dorv/base/wide_int.hpp"

#include <ostream>

namespace dorv {

std::ostream& operator<<(std::ostream& out, WideInt value) {
    // Digits from the lowest, taken from negative remainders as well, so the
    // most negative value needs no negation.
    char digits[40];
    char* const end = digits + sizeof digits;
    char* at = end;
    WideInt::Raw rest = value.raw();
    do {
        const WideInt::Raw remainder = rest % 10;
        *--at = static_cast<char>('0' + (remainder < 0 ? -remainder : remainder));
        rest /= 10;
    } while (rest != 0);
    if (value.raw() < 0) *--at = '-';
    return out.write(at, end - at);
}

}  // namespace dorv
