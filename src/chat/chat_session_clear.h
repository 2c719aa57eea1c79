// The pieces of the data reset that the account operations also run (the registration of another
// user, the logout with chat history). Code: src/chat/chat_session_clear.cpp, next to the
// ChatManager session clear and data reset.
#pragma once

namespace quorvane::sessionclear {

// The translation settings back to their defaults ("English", "en", off) and the own profile's
// stored name, image, mobile number, status and e-mail emptied.
void resetProfileAndTranslationSettings();
// Removes "QorMedia" of the base folder with everything in it. A symbolic link is removed as a
// link: nothing it points to is touched. A failure is logged.
void deleteMediaFolder();

}  // namespace quorvane::sessionclear
