#pragma once
// The modem phone book "Telekniga.txt".
namespace dkf {
// Loads the book into the link choice and the editor.
void Teleknigaopen();
}  // namespace dkf
