/*
 * Maps an error number to a fixed German phrase without path or full stop, which leaves the caller
 * to say which file or operation it concerns.
 */
#include "core/util/os_error.hpp"

#include <cerrno>

namespace veltrano {

// The number comes in as an argument, so the caller has to pick up errno right after the failed
// call, before another call overwrites it.
std::string os_error_reason(int code) {
    switch (code) {
        case ENOENT: return "Datei oder Verzeichnis nicht gefunden";
        case ENOTDIR: return "ein Teil des Pfads ist kein Verzeichnis";
        case EISDIR: return "ist ein Verzeichnis";
        case EACCES:
        case EPERM: return "keine Berechtigung";
        case ENOSPC: return "kein Speicherplatz mehr auf dem Datenträger";
        case EDQUOT: return "Speicherkontingent überschritten";
        case EROFS: return "Datenträger ist schreibgeschützt";
        case EEXIST: return "Datei existiert bereits";
        case ENOTEMPTY: return "Verzeichnis ist nicht leer";
        case EIO: return "Ein-/Ausgabefehler des Datenträgers";
        case ENAMETOOLONG: return "Pfad oder Dateiname zu lang";
        case ELOOP: return "zu viele symbolische Verknüpfungen im Pfad";
        case EXDEV: return "Verschieben auf einen anderen Datenträger nicht möglich";
        case EBUSY: return "Datei oder Gerät wird gerade verwendet";
        case EMFILE:
        case ENFILE: return "zu viele offene Dateien";
        case ENOMEM: return "zu wenig Arbeitsspeicher";
        // Numbers without a phrase stay traceable by their value; even 0 ends up here, as "Fehler
        // Nr. 0 des Betriebssystems".
        default: return "Fehler Nr. " + std::to_string(code) + " des Betriebssystems";
    }
}

}  // namespace veltrano
