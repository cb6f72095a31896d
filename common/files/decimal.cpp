#include "files/decimal.h"

#include <cctype>
#include <climits>

namespace kiv {

const char* scanDecimal(const char* text, int& value, bool* outOfRange) {
    // The magnitude stops growing one past INT_MAX + 1, which is enough to
    // tell every clamped case apart without overflowing.
    constexpr long long kCap = static_cast<long long>(INT_MAX) + 2;
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return nullptr;
    long long magnitude = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        if (magnitude < kCap) magnitude = magnitude * 10 + (*p - '0');
    }
    const long long number = negative ? -magnitude : magnitude;
    const bool clamped = number > INT_MAX || number < INT_MIN;
    value = number > INT_MAX ? INT_MAX : number < INT_MIN ? INT_MIN : static_cast<int>(number);
    if (outOfRange != nullptr) *outOfRange = clamped;
    return p;
}

}  // namespace kiv
