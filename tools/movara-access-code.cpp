// movara-access-code: the service department's answer to the challenge of the temporary access
// level. Given the six-digit challenge the program shows (and the validity in minutes), it prints
// the ten-digit response to type in as "Пароль-ответ"; --check tells what a response grants.
#include "shell/AccessCode.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char kUsage[] =
    "usage: movara-access-code CHALLENGE [MINUTES]\n"
    "       movara-access-code --check RESPONSE\n"
    "\n"
    "Prints the response (ddddd-ddddd) that grants the temporary access level for MINUTES\n"
    "(1..9999, default 60) to the program that shows CHALLENGE (six digits).\n"
    "--check prints the challenge a response answers and the minutes it grants.\n";

// A decimal number of at most `maxDigits` digits, nothing else.
bool ParseNumber(const char* text, int maxDigits, int32_t& out)
{
    const std::string s = text;
    if (s.empty() || s.size() > static_cast<size_t>(maxDigits)) return false;
    int32_t value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

int Usage(const char* problem)
{
    if (problem) std::fprintf(stderr, "movara-access-code: %s\n", problem);
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--check") {
        const std::string digits = AccessResponseDigits(argv[2]);
        int32_t challenge = 0, minutes = 0;
        if (digits.empty() || !TransformAccessDigits(digits, challenge, minutes)) {
            std::fprintf(stderr, "movara-access-code: %s is no response\n", argv[2]);
            return 1;
        }
        std::printf("challenge %06d, %d minutes\n", challenge, minutes);
        return 0;
    }
    if (argc < 2 || argc > 3) return Usage(nullptr);
    int32_t challenge = 0, minutes = 60;
    if (!ParseNumber(argv[1], 6, challenge)) return Usage("the challenge is six digits");
    if (argc == 3 && (!ParseNumber(argv[2], 4, minutes) || minutes < 1 || minutes > kAccessMinutesMax))
        return Usage("the validity is 1..9999 minutes");
    std::printf("%s\n", MakeAccessResponse(challenge, minutes).c_str());
    return 0;
}
