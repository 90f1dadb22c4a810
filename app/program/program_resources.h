#pragma once

// Registers the resources of the modules whose catalogues and style sheets
// the start-up reads. Those modules otherwise register theirs only when they
// build their first widget, which is after the start-up has looked for them
// and gone on without: their texts would show as bare identifiers and their
// style sheets would be missing. It also registers the pictures of the
// modules that never register their own (the guides' bar). Safe to call more
// than once.
void registerProgramResources();
