#pragma once

#include <QString>

// The catalogue's text for a string ID of a translation context, or the
// Chinese source text while no catalogue translates the ID (translate()
// hands the ID itself back then, which no user should see).
//
// Threads: any; the catalogues are read-only once the application runs.
QString translatedText(const char* context, const char* id, const char* chinese);
