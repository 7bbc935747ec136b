// A PKCS#11 module for the tests that passes every call to SoftHSM2 and answers as a faulty
// token when the words of its state file say so (see SoftToken.h): a locked PIN, a token pulled
// out of the reader, a token pulled out and put back, a token seen again only by the module
// started anew, a token without raw RSA. Every login asked
// of it is written to its log file, so that the tests count them.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <p11-kit/pkcs11.h>

namespace {

CK_FUNCTION_LIST* g_real = nullptr;
CK_FUNCTION_LIST g_list;

std::string estado() {
  const char* p = std::getenv("FISCO_P11_ESTADO");
  if (!p) return {};
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return " " + s.str() + " ";
}

bool tem(const std::string& palavra) { return estado().find(" " + palavra) != std::string::npos; }

// Takes a word out of the state file (a fault that happens once).
bool consumir(const std::string& palavra) {
  const char* p = std::getenv("FISCO_P11_ESTADO");
  std::string s = estado();
  const auto i = s.find(" " + palavra);
  if (!p || i == std::string::npos) return false;
  s.erase(i, palavra.size() + 1);
  std::ofstream(p, std::ios::trunc) << s;
  return true;
}

// "fora": the token was pulled out; once the word leaves the file (the token is put back) the
// module still does not see it until it is started again, as SoftHSM, which reads its tokens when
// it starts.
bool g_fora = false;

bool ausente() {
  if (tem("fora")) g_fora = true;
  return g_fora || tem("ausente");
}

CK_RV Initialize(void* args) {
  g_fora = tem("fora");
  return g_real->C_Initialize(args);
}

void registrar(const char* linha) {
  if (const char* p = std::getenv("FISCO_P11_REGISTRO")) std::ofstream(p, std::ios::app) << linha << "\n";
}

CK_RV GetSlotList(CK_BBOOL present, CK_SLOT_ID* list, CK_ULONG* count) {
  if (ausente()) {
    *count = 0;
    return CKR_OK;
  }
  return g_real->C_GetSlotList(present, list, count);
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
  if (ausente()) return CKR_TOKEN_NOT_PRESENT;
  CK_RV rv = g_real->C_GetTokenInfo(slot, info);
  if (rv == CKR_OK && tem("bloqueado")) info->flags |= CKF_USER_PIN_LOCKED;
  return rv;
}

CK_RV GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE* list, CK_ULONG* count) {
  CK_RV rv = g_real->C_GetMechanismList(slot, list, count);
  if (rv != CKR_OK || !list || !tem("sem-x509")) return rv;
  CK_ULONG n = 0;
  for (CK_ULONG i = 0; i < *count; ++i)
    if (list[i] != CKM_RSA_X_509) list[n++] = list[i];
  *count = n;
  return rv;
}

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* app, CK_NOTIFY notify, CK_SESSION_HANDLE* h) {
  if (ausente()) return CKR_TOKEN_NOT_PRESENT;
  return g_real->C_OpenSession(slot, flags, app, notify, h);
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE h, CK_SESSION_INFO* info) {
  if (ausente()) return CKR_DEVICE_REMOVED;
  return g_real->C_GetSessionInfo(h, info);
}

CK_RV Login(CK_SESSION_HANDLE h, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG len) {
  registrar("login");
  if (ausente()) return CKR_DEVICE_REMOVED;
  if (tem("bloqueado")) return CKR_PIN_LOCKED;
  return g_real->C_Login(h, user, pin, len);
}

CK_RV SignInit(CK_SESSION_HANDLE h, CK_MECHANISM* m, CK_OBJECT_HANDLE key) {
  if (ausente() || consumir("removido-uma-vez")) return CKR_DEVICE_REMOVED;
  if (tem("sem-x509") && m && m->mechanism == CKM_RSA_X_509) return CKR_MECHANISM_INVALID;
  return g_real->C_SignInit(h, m, key);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** out) {
  if (!g_real) {
    void* lib = ::dlopen("/usr/lib/softhsm/libsofthsm2.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return CKR_GENERAL_ERROR;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(lib, "C_GetFunctionList"));
    if (!get || get(&g_real) != CKR_OK) return CKR_GENERAL_ERROR;
    g_list = *g_real;
    g_list.C_Initialize = Initialize;
    g_list.C_GetSlotList = GetSlotList;
    g_list.C_GetTokenInfo = GetTokenInfo;
    g_list.C_GetMechanismList = GetMechanismList;
    g_list.C_OpenSession = OpenSession;
    g_list.C_GetSessionInfo = GetSessionInfo;
    g_list.C_Login = Login;
    g_list.C_SignInit = SignInit;
  }
  *out = &g_list;
  return CKR_OK;
}
