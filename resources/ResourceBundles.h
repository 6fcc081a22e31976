// The five compiled-in resource bundles: icons, profile-page icons, application icons, translation,
// product images.
#pragma once

/// Registers every bundle; a bundle already registered (as at load) stays registered once.
void registerResourceBundles();
/// Removes every bundle, including what loading the library registered.
void unregisterResourceBundles();
