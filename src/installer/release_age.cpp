/*
 * Chooses a GitHub release that satisfies a constraint and has been public for long enough. The
 * fetch hands the list to the chooser, which turns publication times into ages measured against
 * the single `now` in ReleaseAge, and records what it passes over. Those records are printed and
 * also decide which error is given when nothing is left. Timestamps are parsed by hand into UTC,
 * without the C library's time zone or locale settings for dates.
 */
#include "installer/release_age.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include <fmt/format.h>

#include "base/duration.h"
#include "base/strings.h"
#include "semver/semver.h"

namespace velk::installer {

namespace {

// Reads exactly n digits starting at `at`. The length check comes first, so callers may probe past
// the end of the text; on false, `out` may hold a partial value.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps the month formula regular.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months are numbered from March, so 1 January has month 10 and gives (153 * 10 + 2) / 5 + 1 - 1
  // = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 moves day zero to 1970-01-01. For that
  // date era is 4 and doe is 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parseTimestamp(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The size test stands ahead of the indexed characters, since s[4] to s[16] are read without
  // further checks.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  // Second 60 admits a leap second; it comes out as the same instant as second 0 of the next
  // minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    // A point needs at least one digit after it. The fraction is skipped, not kept, so the result
    // is in whole seconds.
    if (i == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om)) {
      return std::nullopt;
    }
    // Local time ahead of UTC has a positive offset, which is subtracted below: 05:04:05+02:00
    // gives 7200 and becomes 03:04:05 UTC.
    offset = (s[i] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
    i += 6;
  } else {
    // Without a zone the instant is unknown, so the text is refused instead of being assumed to be
    // UTC.
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  const std::int64_t secs = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                            h * 3600 + mi * 60 + se - offset;
  return std::chrono::system_clock::time_point{std::chrono::seconds{secs}};
}

// Compares spelling, not version order: "= v2.41.0" is reduced to "2.41.0" and must equal the tag
// without its "v".
bool namesExactly(std::string_view constraint, std::string_view tag) {
  std::string_view c = trimSpace(constraint);
  if (c.starts_with('=')) c = trimSpace(c.substr(1));
  if (c.starts_with('v')) c.remove_prefix(1);
  const std::string_view version = tagVersion(tag);
  if (c.empty() || c != version) return false;
  // A full version, not a partial one ("2" or "2.41" name a range).
  auto parsed = semver::ParseVersion(c);
  // With constraint "2.41" and tag "v2.41" the texts are equal, but one dot is too few, so the
  // waiting period still applies.
  return parsed.has_value() && std::count(c.begin(), c.end(), '.') >= 2;
}

ReleaseChoice chooseReleaseAged(const std::vector<GithubRelease>& releases, std::string_view constraint,
                                const ReleaseAge& age) {
  ReleaseChoice choice;
  for (const auto& r : releases) {
    if (r.Draft || r.Prerelease) continue;
    auto ok = semver::CheckConstraint(tagVersion(r.TagName), constraint);
    if (!ok || !*ok) continue;
    // The constraint was checked above, so the exact-name exemption lifts the age rule alone. With
    // the period off, publication times are not even parsed.
    if (age.on() && !namesExactly(constraint, r.TagName)) {
      const auto published = parseTimestamp(r.PublishedAt);
      // An unreadable time counts as too young, because the required age cannot be shown.
      if (!published) {
        choice.skipped.push_back({r.TagName, std::nullopt});
        continue;
      }
      const auto old = std::chrono::duration_cast<std::chrono::seconds>(age.now - *published);
      // Exactly the minimum is old enough: with 24h, 86400 seconds passes and 86399 does not. A
      // publication time later than `now` gives a negative age and is skipped as well.
      if (old < age.min) {
        choice.skipped.push_back({r.TagName, old});
        continue;
      }
    }
    choice.release = r;
    break;
  }
  return choice;
}

std::string skippedLine(std::string_view tool, const SkippedRelease& skipped, const ReleaseAge& age) {
  if (!skipped.age) {
    return fmt::format("  Skipped {} {}: release of unknown age, min_release_age is {}\n", safeText(tool),
                       safeText(skipped.tag), safeText(age.setting));
  }
  return fmt::format("  Skipped {} {}: released {} ago, younger than min_release_age {}\n", safeText(tool),
                     safeText(skipped.tag), shortDuration(*skipped.age), safeText(age.setting));
}

Result<GithubRelease> fetchReleaseAged(std::string_view tool, std::string_view repo, std::string_view constraint,
                                       const ReleaseAge& age, std::ostream& out) {
  auto releases = fetchReleases(repo);
  if (!releases) return fail(wrap(fmt::format("fetching releases for {}", repo), releases.error()));
  auto choice = chooseReleaseAged(*releases, constraint, age);
  // Printed before the outcome is examined, so the user sees what was passed over even when the
  // call then fails.
  for (const auto& s : choice.skipped) out << skippedLine(tool, s, age);
  out << std::flush;
  if (!choice.release) {
    // Skipped releases did satisfy the constraint, so with none chosen it was age that ruled them
    // out, and the message says so.
    if (!choice.skipped.empty()) {
      return fail(errorf("no release found satisfying constraint {} older than min_release_age {}", constraint,
                         age.setting));
    }
    return fail(errorf("no release found satisfying constraint {}", constraint));
  }
  return std::move(*choice.release);
}

}  // namespace velk::installer
