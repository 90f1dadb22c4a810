#pragma once

#include <memory>
#include <vector>

class QTranslator;

// Registers the resources of the modules whose catalogues and style sheets
// the start-up reads. Those modules otherwise register theirs only when they
// build their first widget, which is after the start-up has looked for them
// and gone on without: their texts would show as bare identifiers and their
// style sheets would be missing. It also registers the pictures of the
// modules that never register their own (the guides' bar). Safe to call more
// than once.
void registerProgramResources();

// Loads and installs the start-up's catalogues, then the play pages'
// catalogue, whose texts are read with no default and would otherwise show
// as their ids (a snapshot's toast, the result popup's font). GUI thread,
// once the application exists. The start-up's translators stay installed
// while the returned ones live; the play pages' lives with the application.
std::vector<std::unique_ptr<QTranslator>> installProgramTranslators();
