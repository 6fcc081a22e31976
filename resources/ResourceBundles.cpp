// Registration through the functions rcc writes for each bundle.
#include "resources/ResourceBundles.h"

// Defined in the rcc output; the static initialisers there register the bundles at load.
int qInitResources_icons();
int qInitResources_profile_page_icons();
int qInitResources_application_icons();
int qInitResources_translation();
int qInitResources_product_images();
int qCleanupResources_icons();
int qCleanupResources_profile_page_icons();
int qCleanupResources_application_icons();
int qCleanupResources_translation();
int qCleanupResources_product_images();

void registerResourceBundles() {
  qInitResources_icons();
  qInitResources_profile_page_icons();
  qInitResources_application_icons();
  qInitResources_translation();
  qInitResources_product_images();
}

void unregisterResourceBundles() {
  qCleanupResources_icons();
  qCleanupResources_profile_page_icons();
  qCleanupResources_application_icons();
  qCleanupResources_translation();
  qCleanupResources_product_images();
}
