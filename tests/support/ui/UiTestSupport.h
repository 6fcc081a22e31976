// Shared pieces of the user-interface tests: the product application with the pinned test font.
#pragma once

/// Makes the product's application through initHostUi (nothing when one exists) and pins DejaVu Sans as
/// the application font. Tests that end the application (lifetime rounds) call it again afterwards.
void startTestApplication();
