#pragma once
// The version text and the change history.

#include <QString>
#include <QStringList>

#include <vector>

struct ChangelogEntry {
    QString version;
    QString date; // year/month/day
    QStringList changes;
};

// The change history built into the program, oldest entry first.
std::vector<ChangelogEntry> get_changelog();

// The version of the newest entry ("1.0.2"); empty for an empty history.
QString get_latest_version(const std::vector<ChangelogEntry>& changelog);
QString get_latest_version();

// "V" followed by the latest version ("V1.0.2").
QString get_version(const std::vector<ChangelogEntry>& changelog);
QString get_version();

// The text of the change-history window: per entry a version line, one line per change and an
// empty line; every line ends with a line break.
QString changelog_text(const std::vector<ChangelogEntry>& changelog);
