#pragma once
// The gallery's rows of corvane_bench: switching to the gallery with a warm and a cold thumbnail
// cache against their floors, the window thread's longest stall while thumbnails are made and
// while the whole gallery is scrolled, and the peak memory against the table's plus the budget.

#include <QString>
#include <QStringList>

#include <vector>

// Builds a catalogue with pictures for each size, measures and prints the tables.
int run_gallery_bench(const std::vector<int>& sizes);

// The child processes of the gallery rows ("gallery-peak"); for a profiler, "gallery-generate N"
// leaves a catalogue with pictures in the working folder and "gallery-switch" opens
// ten windows on the catalogue in the working folder and switches each to the gallery, for a
// profiler; 2 for an unknown mode.
int gallery_child_main(const QString& mode, const QStringList& args);
