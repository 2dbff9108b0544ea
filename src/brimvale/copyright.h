// The copyright line, read both by the launcher's announcement and by the version resource (the resource
// compiler includes this file too, so it may hold nothing but preprocessor lines).
#ifndef BRIMVALE_COPYRIGHT_H
#define BRIMVALE_COPYRIGHT_H

#define BRIMVALE_COPYRIGHT "Copyright (c) 2026 Orvane. Alle rechten voorbehouden."

#endif
