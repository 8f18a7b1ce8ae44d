// Wildcard match over a whole sequence of characters (QString, or code points in a QList<uint>):
// "*" any run, "?" one element, every other element itself. Linear in practice: a greedy match
// with one backtrack point (the last "*").
#pragma once

namespace zevb::platform {

template <class Seq>
bool WildcardMatch(const Seq& s, const Seq& p)
{
    using T = typename Seq::value_type;
    const T any = T(u'?'), run = T(u'*');
    decltype(s.size()) si = 0, pi = 0, mark = 0;
    bool star = false;
    decltype(s.size()) starAt = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p.at(pi) == any || p.at(pi) == s.at(si))) {
            ++si;
            ++pi;
        } else if (pi < p.size() && p.at(pi) == run) {
            star = true;
            starAt = pi++;
            mark = si;
        } else if (star) {
            pi = starAt + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p.at(pi) == run)
        ++pi;
    return pi == p.size();
}

} // namespace zevb::platform
