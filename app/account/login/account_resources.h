#pragma once

// Registers the sign-in pages' pictures (the saved-account delete button
// and the hint bubble's background) together with the widget library's
// resources. Static libraries link a resource in only when its initialiser
// is called, so every widget of these pages calls this before it styles
// itself; calls after the first do nothing.
void initAccountLoginResources();
