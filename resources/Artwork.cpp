#include "Artwork.h"

#include <QtCore/qglobal.h>

// Q_INIT_RESOURCE must be used outside any namespace.
static void RegisterArtworkResources() { Q_INIT_RESOURCE(artwork); }

namespace tq {

void InitArtwork() {
  static const bool registered = (RegisterArtworkResources(), true);
  (void)registered;
}

}  // namespace tq
