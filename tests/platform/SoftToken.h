// The A3 token of the tests: SoftHSM2 with a token of this test process in a private folder
// (SOFTHSM2_CONF), holding the test company's key and certificate (the key of the PKI's
// empresa.p12, so that A1 and A3 sign with the same key) and a certificate of another company
// without its key. The folder is removed when the process ends.
//
// SoftHSM reads its configuration once per process, so the token is made once and serves every
// test of the process (ctest runs each test case in a process of its own). Faults a software
// token cannot show (a locked PIN, a token pulled out) come from the fault module beside it: a
// PKCS#11 module that passes every call to SoftHSM and answers as a faulty token when its state
// file says so.
#pragma once

#include <filesystem>
#include <string>

namespace testtoken {

inline constexpr const char* kRotulo = "FISCOBOT TESTE";
inline constexpr const char* kPin = "4321-teste";
inline constexpr const char* kPinErrado = "0000-errado";

struct Token {
  std::filesystem::path dir;     // the private folder
  std::filesystem::path modulo;  // SoftHSM's module
  std::string serial;
};

// The token of this process, made at the first call (before anything else loads SoftHSM).
const Token& sharedToken();

// The fault module (built beside the tests) and its controls, through the environment:
// FISCO_P11_ESTADO names a file whose words set the faults ("bloqueado": the PIN is locked;
// "ausente": no token in the reader, sessions and signatures fail as on a token pulled out;
// "removido-uma-vez": the next signature fails as if the token had been pulled out and put back,
// the word then leaves the file; "fora": no token in the reader, and once the word leaves the
// file the module sees the token again only when it is started again (C_Initialize), as SoftHSM
// does; "sem-x509": the token does no raw RSA); FISCO_P11_REGISTRO names
// a file that gets a line "login" for every login asked of the token.
std::filesystem::path moduloFalhas();
// Points the fault module at these files (state emptied, log emptied).
void configurarFalhas(const std::filesystem::path& estado, const std::filesystem::path& registro);
void definirFalhas(const std::string& palavras);
// Logins asked of the token through the fault module since configurarFalhas.
int loginsRegistrados();

}  // namespace testtoken
