// The macOS look of the message box on other systems: a bold title word over the plain message.
#pragma once

class QMessageBox;

/// Makes the main-text label bold and both texts plain text. Call after the texts are set.
void applyMessageBoxLook(QMessageBox &box);
