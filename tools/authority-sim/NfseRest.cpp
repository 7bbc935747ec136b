// The NFS-e side of the stand-in that speaks no SOAP: the forms of a request (url-encoded and
// multipart/form-data, read by one parser), the REST routes with their tokens and canned
// replies, the canned replies themselves and the requests kept for the tests and the probe.

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "common/Digest.h"
#include "common/Format.h"
#include "common/Json.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "tools/authority-sim/AuthoritySim.h"
#include "tools/authority-sim/NfseServices.h"
#include "tools/authority-sim/PublishedSchemas.h"

namespace authsim {

namespace fs = std::filesystem;

namespace {

// A parameter of a header value ("multipart/form-data; boundary=x", "form-data; name=\"a\""),
// its quotes taken off; empty when absent.
std::string parametro(const std::string& valor, const std::string& nome) {
  for (const auto& parte : fb::split(valor, ';')) {
    const auto eq = parte.find('=');
    // The media type ahead of the parameters, such as "multipart/form-data", has no equals sign
    // and is skipped here; the first parameter of the wanted name wins.
    if (eq == std::string::npos || !fb::iequals(fb::trim(parte.substr(0, eq)), nome)) continue;
    std::string v = fb::trim(parte.substr(eq + 1));
    // The length test keeps a lone quote from counting as both the opening and the closing one; a
    // value of just two quotes becomes empty.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
  }
  return {};
}

// The first complaint of what a city published about the message a posted XML carries: the
// body's root, else the first of its child elements a published file declares (a message posted
// beside other fields, such as a login and a password). A body that is no XML is no message.
std::string erroPublicadoRest(const PublishedSchemas& publicados, const std::vector<std::string>& caminhos,
                              const std::string& corpo) {
  // restRoute calls this outside its own try block, so a body that cannot be parsed has to be
  // ruled out before parse.
  if (!fb::xml::Document::isWellFormed(corpo)) return {};
  const fb::xml::Document doc = fb::xml::Document::parse(corpo);
  // The root's name goes first, so the whole body is preferred to a part of it; only direct
  // children follow, in document order.
  std::vector<std::string> nomes{doc.root().localName()};
  for (const auto& filho : doc.root().childElements()) nomes.push_back(filho.localName());
  for (const auto& nome : nomes)
    for (const auto& mensagem : messagesIn(corpo, nome)) {
      std::string porque;
      // The first message with a published schema decides alone: an empty result here means it was
      // accepted, and later names are not tried.
      if (!publicados.schemaFor(caminhos, mensagem, porque).empty()) return publicados.firstError(caminhos, mensagem);
    }
  return publicados.firstError(caminhos, doc);
}

// Reads the parts one by one, with pos standing on a delimiter at the top of each turn. A part is
// added only once the delimiter after it is found, so a truncated last part is dropped while the
// earlier ones stay. One delimiter anywhere is enough to make the form valid, even with no part
// read.
void lerMultipart(const std::string& body, const std::string& fronteira, NfseFormulario& f) {
  const std::string delim = "--" + fronteira;
  // Text ahead of the first delimiter is ignored.
  std::size_t pos = body.find(delim);
  if (pos == std::string::npos) return;
  f.valido = true;
  // Each turn moves past one delimiter, so the loop ends with the body or the bound.
  while (f.partes.size() < kMaxCamposFormularioNfse) {
    pos += delim.size();
    // The delimiter was found whole, so pos is at most the body's size and compare cannot throw.
    if (body.compare(pos, 2, "--") == 0) return;  // the closing delimiter
    if (body.compare(pos, 2, "\r\n") == 0) pos += 2;
    const std::size_t fimCabecalho = body.find("\r\n\r\n", pos);
    if (fimCabecalho == std::string::npos) return;
    NfseRequisicao::Parte p;
    // Splitting at the line feed leaves a carriage return at the end of each line, which the trims
    // below have to take off.
    for (const auto& linha : fb::split(body.substr(pos, fimCabecalho - pos), '\n')) {
      const auto colon = linha.find(':');
      if (colon == std::string::npos) continue;
      const std::string nome = fb::trim(linha.substr(0, colon)), valor = fb::trim(linha.substr(colon + 1));
      if (fb::iequals(nome, "Content-Disposition")) {
        p.nome = parametro(valor, "name");
        // An empty file name is what marks a plain field: handle() copies such parts into the
        // request's campos and leaves the others as parts only.
        p.arquivo = parametro(valor, "filename");
      } else if (fb::iequals(nome, "Content-Type")) {
        p.tipo = valor;
      }
    }
    const std::size_t inicio = fimCabecalho + 4;
    // The line break before a delimiter belongs to the delimiter, so it is searched for together
    // with it and stays out of the content.
    const std::size_t fim = body.find("\r\n" + delim, inicio);
    if (fim == std::string::npos) return;
    p.conteudo = body.substr(inicio, fim - inicio);
    f.partes.push_back(std::move(p));
    // Skips that line break to stand on the next delimiter. With boundary x and the body "--x",
    // CRLF, "A:b", two CRLF, "hi", CRLF, "--x--", the header ends at 8, the content runs from 12
    // to 14 and pos becomes 16; the next turn moves to 19, finds the closing hyphens and returns.
    pos = fim + 2;
  }
}

// The answer's content type by the canned file's extension.
std::string tipoPorExtensao(const std::string& nome) {
  // Lower case first, so "OK.XML" and "ok.xml" get the same type; a name without an extension
  // falls through to plain text.
  const std::string ext = fb::lower(fs::path(nome).extension().string());
  if (ext == ".json") return "application/json; charset=utf-8";
  if (ext == ".xml") return "text/xml; charset=utf-8";
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".pdf") return "application/pdf";
  return "text/plain; charset=utf-8";
}

HttpResponse paginaHtml(int status, const std::string& titulo, const std::string& texto) {
  return {status, "text/html; charset=utf-8",
          "<html><head><title>" + std::to_string(status) + " " + esc(titulo) + "</title></head><body><h1>" +
              std::to_string(status) + " " + esc(titulo) + "</h1><p>" + esc(texto) + "</p></body></html>"};
}

// The permitted characters include no slash, so an accepted name is a single path component. The
// empty name and the two dot names would pass the character test and need checks of their own.
bool nomeSimples(const std::string& s) {
  return !s.empty() && s != "." && s != ".." &&
         s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") == std::string::npos;
}

}  // namespace

// Decodes in one pass and never rescans its output, so "%2541" gives "%41". A percent sign without
// two hexadecimal digits after it is kept as it stands.
std::string decodificarUrl(const std::string& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '+') {
      out += ' ';
    } else if (v[i] == '%' && i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
      // The digits were tested above, so stoi cannot throw. Each escape yields one byte: "%C3%A9"
      // becomes the two bytes of one UTF-8 character.
      out += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

// Fields are searched before parts and the first match wins. An empty name takes the first entry
// of all, which is how soap() reads a form when the city names no field. No value means absent, as
// opposed to present but empty.
std::optional<std::string> NfseFormulario::valor(const std::string& nome) const {
  for (const auto& [k, v] : campos)
    if (nome.empty() || fb::iequals(k, nome)) return v;
  for (const auto& p : partes)
    if (nome.empty() || fb::iequals(p.nome, nome)) return p.conteudo;
  return std::nullopt;
}

NfseFormulario lerFormularioNfse(const std::string& contentType, const std::string& body) {
  NfseFormulario f;
  // Without a semicolon, find gives npos and substr takes the whole header.
  const std::string tipo = fb::lower(fb::trim(contentType.substr(0, contentType.find(';'))));
  if (tipo == "application/x-www-form-urlencoded") {
    f.valido = true;
    std::size_t inicio = 0;
    // Ends because inicio always moves past the separator or the end: "a=1&b=2" has 7 characters,
    // is read at 0 and 4, and stops at 8. Pairs beyond the bound are ignored.
    while (inicio <= body.size() && f.campos.size() < kMaxCamposFormularioNfse) {
      std::size_t fim = body.find('&', inicio);
      if (fim == std::string::npos) fim = body.size();
      const std::string par = body.substr(inicio, fim - inicio);
      if (!par.empty()) {
        // Only the first equals sign separates, so "t=YQ==" keeps "YQ==" as its value. Names and
        // values are decoded after the split, so an escaped separator stays inside its text. A
        // pair without the sign is a name with an empty value.
        const auto eq = par.find('=');
        f.campos.emplace_back(decodificarUrl(par.substr(0, eq)),
                              eq == std::string::npos ? std::string() : decodificarUrl(par.substr(eq + 1)));
      }
      inicio = fim + 1;
    }
  } else if (tipo == "multipart/form-data") {
    const std::string fronteira = parametro(contentType, "boundary");
    if (!fronteira.empty()) lerMultipart(body, fronteira, f);
  }
  return f;
}

// Takes exactly one slash, since a second one would land in the file part and be refused. Bad
// names and absent files throw; restRoute turns that into a 500 and soap() into a Fault.
std::string NfseServices::cannedReply(const std::string& name) const {
  const auto barra = name.find('/');
  const std::string colecao = barra == std::string::npos ? std::string() : name.substr(0, barra);
  const std::string arquivo = barra == std::string::npos ? std::string() : name.substr(barra + 1);
  if (!nomeSimples(colecao) || !nomeSimples(arquivo))
    throw std::runtime_error("resposta pronta com nome inválido: \"" + name + "\" (use <coleção>/<arquivo>)");
  const fs::path file = dataDir() / "retornos" / colecao / arquivo;
  // With an error code the test does not throw, so a file system error is reported as a reply not
  // found.
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) throw std::runtime_error("resposta pronta não encontrada: " + name);
  std::string t = fb::readFile(file);
  // The byte order mark has to go first, or the declaration test below would not match.
  if (fb::startsWith(t, "\xEF\xBB\xBF")) t = t.substr(3);
  // The answer carries its own declaration.
  if (fb::startsWith(t, "<?xml")) {
    const auto fim = t.find("?>");
    t = fim == std::string::npos ? t : t.substr(fim + 2);
  }
  return fb::trim(t);
}

// handle() calls this before its guard reports the request as kept, so a reader woken by that
// finds it in the list.
void NfseServices::keep(NfseRequisicao rec) {
  if (!options_.logBodies) return;
  std::lock_guard lock(requestsMutex_);
  // Kept by arrival: a late answer goes in before the requests that arrived after it.
  auto pos = requests_.end();
  while (pos != requests_.begin() && std::prev(pos)->chegada > rec.chegada) --pos;
  // With 1, 2 and 4 listed, 3 is placed before 4. The trimming that follows drops the earliest
  // arrivals.
  requests_.insert(pos, std::move(rec));
  while (requests_.size() > kMaxRequisicoes) requests_.pop_front();
}

// Called from a destructor in handle(), so a request whose handling throws also leaves the set and
// does not hold up requisicoes().
void NfseServices::kept(unsigned long long chegada) {
  {
    std::lock_guard lock(requestsMutex_);
    inProgress_.erase(chegada);
  }
  requestsKept_.notify_all();
}

std::vector<NfseRequisicao> NfseServices::requisicoes() const {
  std::unique_lock lock(requestsMutex_);
  // Every request arrived by now is listed once its answer is made (a few seconds at most).
  const unsigned long long chegadas = arrivals_;
  // The number read above is fixed, so requests arriving during the wait do not prolong it. On
  // timeout the list is returned as it stands.
  requestsKept_.wait_for(lock, std::chrono::seconds(10),
                         [&] { return inProgress_.empty() || *inProgress_.begin() > chegadas; });
  return {requests_.begin(), requests_.end()};
}

// Decides in a fixed order: city and method, scenario failure, token routes, credential, token,
// published schema, canned reply. The path must begin with "/nfse-rest/", which handle() has
// checked.
HttpResponse NfseServices::restRoute(const HttpRequest& req, NfseRequisicao& rec, int& atrasoMs) {
  // "/nfse-rest/<city>/<route>"
  const std::string resto = req.path.substr(std::string("/nfse-rest/").size());
  const std::string cidade = resto.substr(0, resto.find('/'));
  // "/nfse-rest/abc/v1/token" gives the city "abc" and the route "v1/token".
  const std::string rota = resto.find('/') == std::string::npos ? std::string() : resto.substr(resto.find('/') + 1);
  std::string logHead = req.method + " " + req.path + (req.query.empty() ? std::string() : "?" + req.query);
  // handle() stored only the scheme here, so the log shows "Basic" or "Bearer" and not the
  // credential.
  if (!rec.cabecalhos["authorization"].empty()) logHead += " autorizacao=" + rec.cabecalhos["authorization"];
  std::unique_lock lock(dataMutex_);
  const City* cty = city(cidade);
  lock.unlock();
  // Every return below goes through this, so each answer is logged. It reads rec.servico when
  // called: refusals made before the service is known are filed as "rest".
  auto responder = [&](HttpResponse r) {
    log_(logHead + " -> " + std::to_string(r.status));
    if (options_.logBodies) {
      const std::string stamp = fb::formatDateTime("yyyymmdd-hhnnss-zzz", fb::DateTime::now());
      const std::string nome = rec.servico.empty() ? std::string("rest") : "rest-" + rec.servico;
      fb::writeFileAtomic(options_.dir / "log" / (stamp + "-" + nome + "-pedido.txt"), req.body);
      fb::writeFileAtomic(options_.dir / "log" / (stamp + "-" + nome + "-resposta.txt"), r.body);
    }
    return r;
  };
  if (!cty || (req.method != "GET" && req.method != "POST"))
    return responder(paginaHtml(cty ? 405 : 404, cty ? "Method Not Allowed" : "Not Found", "Rota não encontrada"));

  // The service of a route is its last segment: "[servico:<segment>]" scenarios.
  rec.servico = rota.substr(rota.find_last_of('/') == std::string::npos ? 0 : rota.find_last_of('/') + 1);
  ScenarioQuery q;
  q.servico = rec.servico;
  q.header = req.header("x-cenario");
  q.secoes.push_back("cidade:" + cty->key);
  const Scenario sc = scenarios_.lookup(q);
  // Set before the returns that follow, so the delay also applies to refusals; handle() waits only
  // after keeping the request.
  atrasoMs = sc.atrasoMs;
  if (sc.http) return responder(paginaHtml(sc.http, "Service Unavailable", "O serviço está temporariamente indisponível."));

  // The password of the token and authentication routes: the Basic credential's, a form field's
  // or a JSON member's (SimCampoSenha, else "password" or "senha").
  auto senhaRecebida = [&]() -> std::string {
    const std::string a = fb::trim(req.header("authorization"));
    if (fb::istartsWith(a, "Basic ")) {
      const std::string credencial = fb::base64Decode(fb::trim(a.substr(6)));
      // Split at the first colon, so a password may hold colons itself. A credential without one
      // falls through to the fields.
      if (auto colon = credencial.find(':'); colon != std::string::npos) return credencial.substr(colon + 1);
    }
    const std::vector<std::string> nomes =
        cty->campoSenha.empty() ? std::vector<std::string>{"password", "senha"} : std::vector<std::string>{cty->campoSenha};
    // The order of the request's fields decides, not that of the names.
    for (const auto& [k, v] : rec.campos)
      for (const auto& n : nomes)
        if (fb::iequals(k, n)) return v;
    const nlohmann::json j = fb::LerJsonSeValido(req.body).value_or(nlohmann::json());
    if (j.is_object())
      for (const auto& [k, v] : j.items())
        for (const auto& n : nomes)
          if (fb::iequals(k, n) && v.is_string()) return v.get<std::string>();
    return {};
  };
  auto emitir = [&]() {
    std::lock_guard l(requestsMutex_);
    // The count of tokens enters the hash so that two issued in the same millisecond differ; it is
    // read and the token stored under one lock. The 64 hexadecimal digits are cut to 40.
    const std::string token =
        fb::toHex(fb::sha256Raw(cty->key + std::to_string(tokens_.size()) +
                                fb::formatDateTime("yyyymmddhhnnsszzz", fb::DateTime::now())))
            .substr(0, 40);
    tokens_[token] = cty->key;
    return token;
  };
  // A city without a configured password never passes, so an empty received password cannot match
  // an empty setting.
  const bool senhaBoa = !cty->senha.empty() && senhaRecebida() == cty->senha;
  if (rota == cty->rotaToken) {
    if (!senhaBoa)
      return responder({401, "application/json; charset=utf-8",
                        R"({"error":"invalid_grant","error_description":"Usuário ou senha inválidos"})"});
    nlohmann::json j = {{"access_token", emitir()}, {"token_type", "bearer"}, {"expires_in", 3600}};
    return responder({200, "application/json; charset=utf-8", j.dump()});
  }
  if (rota == cty->rotaAutenticacao) {
    if (!senhaBoa) return responder({401, "text/plain; charset=utf-8", "Login ou senha inválidos"});
    // The body is the complete header value, scheme included, unlike the JSON of the token route.
    return responder({200, "text/plain; charset=utf-8", "Bearer " + emitir()});
  }
  // Comes after the token routes, which therefore do not ask for this credential.
  if (!cty->credencial.empty() && fb::trim(req.header("authorization")) != "Basic " + fb::base64Encode(cty->credencial))
    return responder({401, "text/html; charset=utf-8",
                      "<html><head><title>HTTP Status 401 - Unauthorized</title></head><body><h1>HTTP Status 401 - "
                      "Unauthorized</h1></body></html>"});
  if (cty->restExige) {
    const std::string a = fb::trim(req.header("authorization"));
    bool valido = false;
    if (fb::istartsWith(a, "Bearer ")) {
      std::lock_guard l(requestsMutex_);
      auto it = tokens_.find(fb::trim(a.substr(7)));
      // A token is accepted only by the city that issued it.
      valido = it != tokens_.end() && it->second == cty->key;
    }
    if (!valido) return responder(paginaHtml(401, "Unauthorized", "Token de acesso ausente ou inválido."));
  }
  // A city that checks what it published refuses a message its schema does not take.
  if (!cty->publicado.empty()) {
    const PublishedSchemas publicados(options_.schemasDir, publishedRepairsDir(dataDir()));
    if (const std::string erro = erroPublicadoRest(publicados, cty->publicado, req.body); !erro.empty()) {
      log_("  esquema publicado: " + erro);
      return responder({400, "text/plain; charset=utf-8", "esquema publicado: " + erro});
    }
  }
  const std::string pronta = sc.valor("mensagem");
  std::string resposta;
  try {
    if (!pronta.empty()) resposta = cannedReply(pronta);
  } catch (const std::exception& e) {
    return responder({500, "text/plain; charset=utf-8", e.what()});
  }
  // Tried before the missing reply is reported, so a scenario can supply content without naming a
  // canned file.
  if (std::string tipo, conteudo; contentOfScenario(sc, resposta, tipo, conteudo))
    return responder({200, tipo, conteudo});
  if (pronta.empty())
    return responder({404, "text/plain; charset=utf-8", "Nenhuma resposta pronta para " + rec.servico});
  return responder({200, tipoPorExtensao(pronta), resposta});
}

}  // namespace authsim
