#pragma once

#include <QString>

// The folder below which "assets" is looked up: beside the executable when the build copied the
// assets there, else the installed data folder (share/corvane relative to the executable's
// folder, then the configured one), else the source tree (tests run from there).
QString base_directory();

// Points base_directory() at a fixed folder; an empty path restores the automatic choice.
void set_base_directory_for_testing(const QString& path);

// base_directory() + "/" + relative, e.g. asset_path("assets/images/cross.png").
QString asset_path(const QString& relative);
