/*
 * Compares a whole name with a wildcard mask in one left-to-right scan over case-folded UTF-16
 * text.
 */
#include "common/FileMask.h"

#include <QString>

bool MatchesFileMask(std::string_view name, std::string_view mask)
{
    if (mask.empty()) return false;
    const QString n = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toCaseFolded();
    const QString m = QString::fromUtf8(mask.data(), static_cast<qsizetype>(mask.size())).toCaseFolded();
    // Greedy match with one backtrack point for the last "*": linear in practice, never exponential.
    qsizetype i = 0, j = 0, star = -1, resume = 0;
    while (i < n.size()) {
        if (j < m.size() && (m[j] == u'?' || m[j] == n[i])) {
            ++i;
            ++j;
        } else if (j < m.size() && m[j] == u'*') {
            star = j++;
            resume = i;
        } else if (star >= 0) {
            // The last star takes one more character and the mask restarts just after it: "ab.out"
            // against "*.out" fails at a and b, then matches from the dot.
            j = star + 1;
            i = ++resume;
        } else {
            return false;
        }
    }
    while (j < m.size() && m[j] == u'*') ++j;
    return j == m.size();
}
