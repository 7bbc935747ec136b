// The NFS-e REST object against the local HTTPS server (which records every request, multipart
// parts included) and the authenticating proxy.
#include "platform/nfse/NFSeBramble.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "common/Digest.h"
#include "common/Encoding.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/platform/TestServers.h"

using namespace fb::platform;
namespace fs = std::filesystem;

namespace {

// Drives TqbkNFSeBramble against a local HTTPS server and looks at both ends: what the object
// returns, raises or writes, and what the server noted in pedido.json. A test sends a request
// first and calls recorded() afterwards, because the file is read anew at each call. Errors are
// compared as text through falha, where "(nenhum erro)" means that nothing was raised. The object
// carries fields, limits, proxy and last status from call to call, so cases that need a clean
// state create their own.
class NFSeBrambleTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    server = std::make_unique<TestServer>(
        "tests/platform/servers/https_server.py",
        std::vector<std::string>{"--cert", pki->serverCert().string(), "--key", pki->serverKey().string(), "--record",
                                 (home / "pedido.json").string()});
  }
  std::string url(const std::string& path) const { return server->url("https", path); }
  nlohmann::json recorded() const { return nlohmann::json::parse(fb::readFile(home / "pedido.json")); }
  // The files of a folder, by name.
  static std::vector<std::string> files(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, and the lists are compared element by element.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::unique_ptr<TestServer> server;
};

// The message of the EKarstError that f raises, or "(nenhum erro)".
std::string falha(const std::function<void()>& f) { return errorOf(f); }

}  // namespace

TEST_F(NFSeBrambleTest, MultipartFormOfTwoFieldsAndAFilePart) {
  const fs::path arquivo = home / "pedido-lote.xml";
  fb::writeFileAtomic(arquivo, "<nfse><numero>7</numero></nfse>");
  TqbkNFSeBramble b;
  b.AdicionarCampo("login", "usuário");
  b.AdicionarCampo("cidade", "8105");
  b.AdicionarArquivo("f1", arquivo.string(), "text/xml");
  const TRespostaRest resposta = b.EnviarFormulario(url("/rest/eco"));
  EXPECT_TRUE(fb::startsWith(resposta.Corpo, "POST ")) << resposta.Corpo;
  EXPECT_EQ(resposta.Status, 200);
  EXPECT_EQ(b.UltimoStatus(), 200);

  const auto rec = recorded();
  EXPECT_EQ(rec["method"], "POST");
  EXPECT_TRUE(fb::startsWith(rec["headers"]["content-type"].get<std::string>(), "multipart/form-data; boundary="));
  const auto& partes = rec["parts"];
  // This has to be an ASSERT: indexing a const json array past its end is undefined, so partes[2]
  // may be read only once the size is known.
  ASSERT_EQ(partes.size(), 3u) << rec.dump();
  EXPECT_EQ(partes[0]["name"], "login");
  // The record is expected to hold one character for each byte sent, so "á", sent as C3 A1, comes
  // back as two characters. Converting to Windows-1252 turns them into the two original bytes
  // again.
  EXPECT_EQ(fb::utf8ToWindows1252(partes[0]["content"].get<std::string>()), "usuário") << "its UTF-8 bytes as given";
  EXPECT_TRUE(partes[0]["filename"].is_null());
  EXPECT_EQ(partes[1]["name"], "cidade");
  EXPECT_EQ(partes[1]["content"], "8105");
  EXPECT_EQ(partes[2]["name"], "f1");
  EXPECT_EQ(partes[2]["filename"], "pedido-lote.xml");
  EXPECT_EQ(partes[2]["content_type"], "text/xml");
  EXPECT_EQ(partes[2]["content"], "<nfse><numero>7</numero></nfse>");

  // A file part whose file is missing fails before anything is sent.
  TqbkNFSeBramble sem;
  // The part is added outside the lambda, so a missing file must be reported by EnviarFormulario
  // and not at the moment it is added.
  sem.AdicionarArquivo("f1", (home / "nao-existe.xml").string(), "text/xml");
  EXPECT_NE(falha([&] { sem.EnviarFormulario(url("/rest/eco")); }).find("nao-existe.xml"), std::string::npos);
}

TEST_F(NFSeBrambleTest, AFilePartFromMemoryPostsItsBytesAndWritesNoFile) {
  // Listed before the request, so that a file the object leaves in the folder shows up as a
  // difference.
  const auto antes = files(home.path());
  // Quotes, a line break and accented letters show that the content is posted without escaping or
  // conversion.
  const std::string lote = "<lote senha=\"s3nha\">ação\n<rps n=\"1\"/></lote>";
  TqbkNFSeBramble b;
  b.AdicionarCampo("login", "u1");
  b.AdicionarArquivoDeMemoria("arquivo", lote, "lote-17.xml", "text/xml");
  // An empty file name and type are accepted here and replaced by "arquivo" and
  // "application/octet-stream", as checked below.
  b.AdicionarArquivoDeMemoria("anexo", "x", "", "");
  EXPECT_EQ(b.EnviarFormulario(url("/rest/eco")).Status, 200);
  const auto rec = recorded();
  const auto& partes = rec["parts"];
  ASSERT_EQ(partes.size(), 3u) << rec.dump();
  EXPECT_EQ(partes[1]["name"], "arquivo");
  EXPECT_EQ(partes[1]["filename"], "lote-17.xml");
  EXPECT_EQ(partes[1]["content_type"], "text/xml");
  EXPECT_EQ(fb::utf8ToWindows1252(partes[1]["content"].get<std::string>()), lote) << "its bytes as given";
  EXPECT_EQ(partes[2]["filename"], "arquivo");
  EXPECT_EQ(partes[2]["content_type"], "application/octet-stream");
  auto depois = files(home.path());
  // pedido.json is written by the server, not by the object, so it is taken out of both lists
  // before they are compared.
  depois.erase(std::remove(depois.begin(), depois.end(), "pedido.json"), depois.end());
  auto antesSemRegistro = antes;
  antesSemRegistro.erase(std::remove(antesSemRegistro.begin(), antesSemRegistro.end(), "pedido.json"),
                         antesSemRegistro.end());
  EXPECT_EQ(depois, antesSemRegistro) << "no file written to post it";

  // A name that would break out of the part's header or name a path: refused before sending.
  for (const char* ruim : {"a\"b.xml", "a\r\nX: 1", "../x.xml", "a\\b"}) {
    TqbkNFSeBramble r;
    // As with a missing file, the name is accepted here and refused only when the form is sent.
    r.AdicionarArquivoDeMemoria("arquivo", "x", ruim, "");
    EXPECT_NE(falha([&] { r.EnviarFormulario(url("/rest/eco")); }).find("Nome de arquivo inválido"), std::string::npos)
        << ruim;
  }
}

TEST_F(NFSeBrambleTest, VerbsBodiesAndAuthorizationHeadersAsRecorded) {
  struct Caso {
    std::string nome;
    std::function<TRespostaRest(TqbkNFSeBramble&)> chamar;
    std::string metodo, corpo, autorizacao;  // autorizacao empty: no header
  };
  // The lambdas in the table capture u by reference, so it must be declared before them and live
  // as long as they do.
  const std::string u = url("/rest/eco");
  const std::vector<Caso> casos = {
      {"PUT", [&](TqbkNFSeBramble& b) { return b.Requisitar("PUT", u, "{\"a\":1}", 5000); }, "PUT", "{\"a\":1}", ""},
      {"DELETE", [&](TqbkNFSeBramble& b) { return b.Requisitar("DELETE", u, "<cancelar/>", 0); }, "DELETE",
       "<cancelar/>", ""},
      {"PATCH minúsculo", [&](TqbkNFSeBramble& b) { return b.Requisitar("patch", u, "x", 0); }, "PATCH", "x", ""},
      {"GET sem corpo", [&](TqbkNFSeBramble& b) { return b.Requisitar("GET", u, "", 0); }, "GET", "", ""},
      {"token", [&](TqbkNFSeBramble& b) { return b.RequisitarComToken("POST", u, "<a/>", 5000, "tok-123.abc"); },
       "POST", "<a/>", "Bearer tok-123.abc"},
      {"credencial",
       [&](TqbkNFSeBramble& b) { return b.RequisitarComCredencial("POST", u, "<b/>", 5000, "usuario:s3nha"); },
       "POST", "<b/>", "Basic " + fb::base64Encode("usuario:s3nha")},
      {"autorização",
       [&](TqbkNFSeBramble& b) { return b.RequisitarComAutorizacao("POST", u, "<c/>", 5000, "Chave 9f8e7d"); },
       "POST", "<c/>", "Chave 9f8e7d"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    TqbkNFSeBramble b;
    const TRespostaRest resposta = c.chamar(b);
    EXPECT_EQ(resposta.Status, 200);
    // The server echoes the verb, a space and the body, so the GET without a body answers "GET "
    // with its trailing space. The lower case "patch" must come back as PATCH.
    EXPECT_EQ(resposta.Corpo, c.metodo + " " + c.corpo);
    const auto rec = recorded();
    EXPECT_EQ(rec["method"], c.metodo);
    EXPECT_EQ(rec["body"], c.corpo);
    // Absence is tested with contains, because operator[] on a const json object requires the key
    // to exist.
    if (c.autorizacao.empty())
      EXPECT_FALSE(rec["headers"].contains("authorization"));
    else
      EXPECT_EQ(rec["headers"]["authorization"], c.autorizacao);
  }

  // A verb that is not a word, a header or authorization text with a line break: refused.
  TqbkNFSeBramble b;
  // A line break in the verb would end the request line early and turn the rest into a header.
  EXPECT_NE(falha([&] { b.Requisitar("GET /x HTTP/1.1\r\nX:", u, "", 0); }).find("Método HTTP inválido"),
            std::string::npos);
  EXPECT_NE(falha([&] { b.RequisitarComAutorizacao("POST", u, "", 0, "a\r\nX-Injetado: 1"); }).find("inválido"),
            std::string::npos);
  // Unlike a bad file name, a bad header value is refused at once by AdicionarCabecalho, before
  // there is a request.
  EXPECT_NE(falha([&] { b.AdicionarCabecalho("X-Teste", "a\nb"); }).find("inválido"), std::string::npos);
}

TEST_F(NFSeBrambleTest, ReplyTextDecodedFromItsCharset) {
  TqbkNFSeBramble b;
  EXPECT_EQ(b.Requisitar("GET", url("/rest/latin1"), "", 0).Corpo, "Serviço concluído") << "declared ISO-8859-1";
  // The euro sign settles which fallback is used: Windows-1252 has it at byte 80, where ISO-8859-1
  // has a control character.
  EXPECT_EQ(b.Requisitar("GET", url("/rest/sem-charset"), "", 0).Corpo, "Ação €") << "no charset, not UTF-8: Windows-1252";
  EXPECT_EQ(b.Requisitar("POST", url("/rest/eco"), "ação", 0).Corpo, "POST ação") << "UTF-8";
}

TEST_F(NFSeBrambleTest, TargetFilesAreReplacedOnlyByACompleteSuccessfulAnswer) {
  const fs::path pasta = home / "saida";
  fs::create_directories(pasta);
  const fs::path destino = pasta / "nota.pdf";
  TqbkNFSeBramble b;
  b.RequisitarParaArquivo("POST", url("/rest/eco"), "html=1", destino.string(), 0);
  EXPECT_EQ(fb::readFile(destino), "POST html=1");
  // The caller gave no content type, so this is the one the object chose for a text body.
  EXPECT_EQ(recorded()["headers"]["content-type"], "application/x-www-form-urlencoded");

  // Failures: the older file stays as it was and nothing temporary is left.
  b.SetTamanhoMaximo(16);
  // The first of each pair is both the trace label and the text expected in the message, except
  // "limite". With the limit of 16, that row's echo is "POST " plus 100 characters, 105 in all,
  // and is refused. Keep the file: row last, since the status check after the loop depends on it.
  const std::vector<std::pair<std::string, std::function<void()>>> falhas = {
      {"404", [&] { b.RequisitarParaArquivo("POST", url("/rest/status/404"), "", destino.string(), 0); }},
      {"500", [&] { b.RequisitarParaArquivo("GET", url("/rest/status/500"), "", destino.string(), 0); }},
      {"limite", [&] { b.RequisitarParaArquivo("POST", url("/rest/eco"), std::string(100, 'x'), destino.string(), 0); }},
      {"302", [&] { b.Baixar(url("/rest/redirecionar"), destino.string(), false); }},
      {"file:", [&] { b.Baixar("file:///etc/passwd", destino.string(), true); }},
  };
  for (const auto& [esperado, f] : falhas) {
    SCOPED_TRACE(esperado);
    const std::string msg = falha(f);
    EXPECT_NE(msg.find(esperado == "limite" ? "excede o limite" : esperado), std::string::npos) << msg;
    EXPECT_EQ(fb::readFile(destino), "POST html=1");
    EXPECT_EQ(files(pasta), std::vector<std::string>{"nota.pdf"});
  }
  // The status is reset by a call that fails before sending; otherwise the 302 of the row before
  // would still be here.
  EXPECT_EQ(b.UltimoStatus(), 0) << "the last failure never reached the server";

  // Followed, the redirect gives the target's answer; a missing folder fails plainly.
  TqbkNFSeBramble d;
  // A new object, because b still has the limit of 16.
  d.Baixar(url("/rest/redirecionar"), destino.string(), true);
  EXPECT_EQ(fb::readFile(destino), "GET ");
  // The missing folder "falta" is reported as an error and not created on the way.
  EXPECT_NE(falha([&] { d.Baixar(url("/rest/eco"), (pasta / "falta" / "x.pdf").string(), true); }).find("não existe"),
            std::string::npos);
}

TEST_F(NFSeBrambleTest, RedirectsNeverGoFromHttpsDownToHttp) {
  // Started without a certificate and key, this second server is the plain http end of the
  // redirects.
  TestServer http("tests/platform/servers/https_server.py", {});
  // The target may itself carry a query, so its "?" and "&" are escaped to keep it one value of
  // para. In the two-step case the inner "/rest/ir?para=" travels as "/rest/ir%3Fpara=".
  auto ir = [](const std::string& para) { return "/rest/ir?para=" + fb::replaceAll(fb::replaceAll(para, "&", "%26"), "?", "%3F"); };
  const fs::path destino = home / "r.txt";
  TqbkNFSeBramble b;
  // Up from http to https is followed.
  b.Baixar(http.url("http", ir(url("/rest/eco"))), destino.string(), true);
  EXPECT_EQ(fb::readFile(destino), "GET ");
  // https back down to http is not, also after an http start.
  fs::remove(destino);
  // The first start goes https to http. The second goes http to https to http, so the rule must
  // look at each step and not only at the scheme the download began with.
  for (const std::string& inicio : {url(ir(http.url("http", "/rest/eco"))),
                                    http.url("http", ir(url(ir(http.url("http", "/rest/eco")))))}) {
    SCOPED_TRACE(inicio);
    const std::string msg = falha([&] { b.Baixar(inicio, destino.string(), true); });
    // "http" is also the beginning of "https", so this text matches whichever of the two the
    // refused step started from.
    EXPECT_NE(msg.find("Redirecionamento recusado a partir de http"), std::string::npos) << msg;
    EXPECT_NE(msg.find(": de https para http"), std::string::npos) << msg;
    // The file was removed before the loop, so if it exists now, a refused redirect wrote it.
    EXPECT_FALSE(fs::exists(destino));
  }
}

TEST_F(NFSeBrambleTest, EveryAnswerReachesARequestWhileDownloadsFailOnAnErrorStatus) {
  TqbkNFSeBramble b;
  struct Caso {
    std::string caminho;
    int status;
    std::string corpo;
  } casos[] = {{"/rest/status/401", 401, "resposta 401"},
               {"/rest/status/422", 422, "resposta 422"},
               {"/rest/status/500", 500, "resposta 500"},
               {"/rest/redirecionar", 302, ""}};
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caminho);
    TRespostaRest r;
    // A request reports 401, 422 and 500 through Status without raising, and does not follow the
    // 302 but hands it back.
    EXPECT_EQ(falha([&] { r = b.RequisitarComToken("POST", url(k.caminho), "<x/>", 0, "tok"); }), "(nenhum erro)");
    EXPECT_EQ(r.Status, k.status);
    // The redirect row has no expected body, so only its status is compared.
    if (!k.corpo.empty()) {
      EXPECT_EQ(r.Corpo, k.corpo);
    }
    EXPECT_EQ(b.UltimoStatus(), k.status);
  }
  // A download names the status and keeps the body readable.
  const fs::path destino = home / "x.pdf";
  // Caught by hand and not through falha, because the kind and the status code of the exception
  // are checked besides its text.
  try {
    b.Baixar(url("/rest/status/404"), destino.string(), true);
    ADD_FAILURE() << "no error";
  } catch (const EKarstError& e) {
    EXPECT_EQ(e.kind(), EKarstError::Kind::Http);
    EXPECT_EQ(e.httpStatus(), 404);
    EXPECT_NE(std::string(e.what()).find("(404)"), std::string::npos) << e.what();
  }
  // The status can also be read from the object after the exception.
  EXPECT_EQ(b.UltimoStatus(), 404);
  EXPECT_FALSE(fs::exists(destino));
}

TEST_F(NFSeBrambleTest, RequestThroughTheProxyWithUserAndPassword) {
  TestServer proxy("tests/platform/servers/proxy.py",
                   {"--user", "usuario-proxy", "--password", "senha-proxy-42", "--log", (home / "proxy.log").string()});
  TqbkNFSeBramble b;
  b.DefinirProxy("127.0.0.1", proxy.port(), "usuario-proxy", "senha-proxy-42");
  EXPECT_EQ(b.Requisitar("POST", url("/rest/eco"), "via proxy", 0).Corpo, "POST via proxy");
  // The whole log is compared, so exactly one entry is allowed, and it names the proxy user and
  // the final server, not the proxy's own address.
  EXPECT_EQ(fb::readFile(home / "proxy.log"), "usuario-proxy 127.0.0.1:" + std::to_string(server->port()) + "\n");

  TqbkNFSeBramble errado;
  errado.DefinirProxy("127.0.0.1", proxy.port(), "usuario-proxy", "senha-errada-proxy");
  const std::string msg = falha([&] { errado.Requisitar("POST", url("/rest/eco"), "", 0); });
  EXPECT_NE(msg.find("proxy recusou"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("senha-errada-proxy"), std::string::npos) << msg;
}

TEST_F(NFSeBrambleTest, NoSecretInAnyMessageAlsoForFailingRequests) {
  // Each secret where the object puts it (a header, the proxy's credential), with a refusal by
  // the server, a closed port and an address that is not http. The address holds the secret's
  // characters in its path: that is no place of the secret, and the message shows the address
  // as it was given.
  struct Caso {
    // Must be the same literal that the row's lambda passes to the object. If the two drift apart,
    // the searches below find nothing and the test passes without checking anything.
    std::string segredo;
    std::function<void(TqbkNFSeBramble&, const std::string&)> chamar;
  };
  const std::vector<Caso> casos = {
      {"tok-SEGREDO-1", [](TqbkNFSeBramble& b, const std::string& u) { b.RequisitarComToken("POST", u, "", 3000, "tok-SEGREDO-1"); }},
      {"user:SEGREDO-2",
       [](TqbkNFSeBramble& b, const std::string& u) { b.RequisitarComCredencial("POST", u, "", 3000, "user:SEGREDO-2"); }},
      {"Chave SEGREDO-3",
       [](TqbkNFSeBramble& b, const std::string& u) { b.RequisitarComAutorizacao("PUT", u, "", 3000, "Chave SEGREDO-3"); }},
      {"SEGREDO-4", [](TqbkNFSeBramble& b, const std::string& u) {
         // Here the proxy itself is at a closed port, so this row fails even for the address whose
         // server would answer 401. That is why the loop accepts either outcome for that address.
         b.DefinirProxy("127.0.0.1", 1, "usuario", "SEGREDO-4");
         b.Requisitar("GET", u, "", 3000);
       }},
  };
  for (const auto& c : casos) {
    // The ftp address contains "SEGREDO" but none of the full secrets, such as "tok-SEGREDO-1". So
    // the message can show the address and still pass the search for the secret.
    for (const std::string& u : {url("/rest/status/401"), std::string("https://127.0.0.1:1/x"),
                                 std::string("ftp://127.0.0.1/x/SEGREDO")}) {
      SCOPED_TRACE(c.segredo + " " + u);
      TqbkNFSeBramble b;
      const std::string msg = falha([&] { c.chamar(b, u); });
      // A refusal by the server is an answer the caller reads (unless the address itself is
      // refused first); the others fail.
      if (u.find("/rest/status/401") == std::string::npos) {
        EXPECT_NE(msg, "(nenhum erro)");
      } else if (msg == "(nenhum erro)") {
        EXPECT_EQ(b.UltimoStatus(), 401);
      }
      EXPECT_EQ(msg.find(c.segredo), std::string::npos) << msg;
      // Basic authorization carries the credential as base64, which anyone can decode, so the
      // encoded form must stay out of the message too.
      EXPECT_EQ(msg.find(fb::base64Encode(c.segredo)), std::string::npos) << msg;
      if (fb::startsWith(u, "ftp:")) {
        EXPECT_NE(msg.find(u), std::string::npos) << msg;
      }
    }
  }
}
