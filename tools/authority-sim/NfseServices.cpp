#include "tools/authority-sim/NfseServices.h"
#include "tools/authority-sim/PublishedSchemas.h"
#include "tools/authority-sim/PublishedServices.h"

#include <openssl/pem.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <set>

#include "common/Digest.h"
#include "common/Encoding.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/CDataSections.h"
#include "common/xml/XPath.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/XmlSigner.h"
#include "tools/authority-sim/AuthoritySim.h"
#include "tools/authority-sim/SimStore.h"

namespace authsim {

namespace fs = std::filesystem;
using fb::xml::Node;

namespace {

constexpr const char* kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr char kSep = '\x1e';   // between the fields of a stored record (never in XML text)
constexpr char kList = '\x1f';  // between the items of a list field

std::string joinFields(const std::vector<std::string>& f) {
  std::string out;
  for (std::size_t i = 0; i < f.size(); ++i) out += (i ? std::string(1, kSep) : std::string()) + f[i];
  return out;
}
std::vector<std::string> splitFields(const std::string& s, std::size_t n) {
  std::vector<std::string> f = fb::split(s, kSep);
  f.resize(std::max(n, f.size()));
  return f;
}
std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  for (auto& x : fb::split(s, kList))
    if (!x.empty()) out.push_back(x);
  return out;
}

// CNPJ or CPF below a node: Cnpj, Cpf, or the same inside CpfCnpj.
std::string documento(Node n) {
  if (!n) return {};
  // A structure that declares both (one of them empty) names the document by the other.
  for (const char* tipo : {"Cnpj", "Cpf"})
    if (Node c = n.childElement(tipo); c && !fb::trim(c.text()).empty()) return fb::trim(c.text());
  if (n.childElement("Cnpj") || n.childElement("Cpf")) return {};
  if (Node c = n.childElement("CpfCnpj")) return documento(c);
  return {};
}

// The element's markup under another name (its prefix kept), with every namespace in scope.
std::string renamed(Node n, const std::string& newName) {
  std::string x = n.xml(true);
  std::string old = n.name();
  std::string prefix = n.prefix().empty() ? std::string() : n.prefix() + ":";
  if (fb::startsWith(x, "<" + old)) x = "<" + prefix + newName + x.substr(old.size() + 1);
  std::string close = "</" + old + ">";
  if (fb::endsWith(x, close)) x = x.substr(0, x.size() - close.size()) + "</" + prefix + newName + ">";
  else if (fb::endsWith(x, "/>")) {
    // An empty element stays empty.
  }
  return x;
}

std::string escAttr(const std::string& s) { return fb::replaceAll(esc(s), "\"", "&quot;"); }

// The message again with every element of the layout's namespace under the prefix; elements of
// other namespaces (signatures) are written as they are.
void writePrefixed(Node n, const std::string& ns, const std::string& prefix, std::string& out, bool root) {
  if (n.type() == fb::xml::NodeType::Text || n.type() == fb::xml::NodeType::CData) {
    out += esc(n.text());
    return;
  }
  if (n.type() != fb::xml::NodeType::Element) return;
  if (n.namespaceUri() != ns) {
    out += n.xml(true);
    return;
  }
  out += "<" + prefix + ":" + n.localName();
  if (root) out += " xmlns:" + prefix + "=\"" + escAttr(ns) + "\"";
  for (Node a : n.attributes()) out += " " + a.localName() + "=\"" + escAttr(a.text()) + "\"";
  out += ">";
  for (Node c : n.children()) writePrefixed(c, ns, prefix, out, false);
  out += "</" + prefix + ":" + n.localName() + ">";
}

// The message element on its own: with the namespaces in scope that it uses and those it declares
// itself (they were in scope when it was signed), without the others of the envelope around it
// (they would enter the canonical form of what it signs).
std::string standalone(Node n) {
  std::string x = n.xml(true);
  std::set<std::string> used;
  std::function<void(Node)> walk = [&](Node e) {
    used.insert(e.prefix());
    for (Node a : e.attributes()) used.insert(a.prefix());
    for (Node k : e.childElements()) walk(k);
  };
  walk(n);
  auto end = x.find('>');
  std::string head = x.substr(0, end), tail = x.substr(end);
  std::set<std::pair<std::string, std::string>> herdadas;
  if (Node pai = n.parent(); pai && pai.type() == fb::xml::NodeType::Element)
    for (const auto& d : pai.namespacesInScope()) herdadas.insert(d);
  for (const auto& [prefix, uri] : n.namespacesInScope()) {
    if (used.count(prefix) || !herdadas.count({prefix, uri})) continue;
    std::string decl = prefix.empty() ? " xmlns=\"" + uri + "\"" : " xmlns:" + prefix + "=\"" + uri + "\"";
    if (auto p = head.find(decl); p != std::string::npos) head.erase(p, decl.size());
  }
  return head + tail;
}

constexpr const char* kDsigNfse = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* kWsu = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";

bool inside(Node n, Node ancestor) {
  if (!ancestor) return false;
  for (; n; n = n.parent())
    if (n == ancestor) return true;
  return false;
}

// The values the XPath selects (the text of each node, trimmed; empty ones left out).
void selectValues(const fb::xml::Document& doc, const std::string& xpath, std::vector<std::string>& out) {
  for (Node n : fb::xml::XPath(doc).select(xpath)) {
    const std::string v = fb::trim(n.text());
    if (!v.empty() && std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  }
}

// "preenchimento" on an NFS-e reply, in the form "formapreenchimento" names:
//   comentario     (the default) a comment of that many characters inside the root
//   discriminacao  the first Discriminacao's text grows by that many characters (words and spaces)
//   notas          the ListaNfse grows by that many characters of other notes: copies of the first
//                  CompNfse without its signature (about 1.5 KB), each with a number, an Id and an
//                  RPS number of its own, put after it
// A reply without the element a form needs goes unpadded.
void padNfseMessage(const Scenario& sc, std::string& msg) {
  const std::string forma = fb::lower(fb::trim(sc.valor("formapreenchimento")));
  if (forma.empty() || forma == "comentario") return padMessage(sc, msg);
  const long long n = std::max(0LL, std::atoll(sc.valor("preenchimento").c_str()));
  if (n == 0) return;
  if (forma == "discriminacao") {
    const auto fim = msg.find("</Discriminacao>");
    if (fim == std::string::npos) return;
    static const std::string palavras = " manutencao e suporte de sistemas conforme contrato";
    std::string texto;
    texto.reserve(static_cast<std::size_t>(n));
    while (texto.size() < static_cast<std::size_t>(n)) texto += palavras;
    texto.resize(static_cast<std::size_t>(n));
    msg.insert(fim, texto);
  } else if (forma == "notas") {
    const auto ini = msg.find("<CompNfse>");
    const auto fim = ini == std::string::npos ? ini : msg.find("</CompNfse>", ini);
    if (fim == std::string::npos) return;
    std::string modelo = msg.substr(ini, fim + 11 - ini);
    if (const auto a = modelo.find("<Signature"); a != std::string::npos)
      if (const auto b = modelo.find("</Signature>", a); b != std::string::npos) modelo.erase(a, b + 12 - a);
    // The namespace the note's elements repeat is the one they inherit.
    if (const auto a = modelo.find("<Nfse "); a != std::string::npos) {
      const auto ns = modelo.find(" xmlns=\"", a);
      const auto aspas = ns == std::string::npos ? ns : modelo.find('"', ns + 8);
      if (aspas != std::string::npos) modelo = fb::replaceAll(modelo, modelo.substr(ns, aspas + 1 - ns), "");
    }
    // Where the copy's note number, Id and RPS number stand.
    const auto numero = modelo.find("<Numero>");
    const auto rps = modelo.find("<Numero>", modelo.find("<IdentificacaoRps"));
    const auto id = modelo.find(" Id=\"");
    if (numero == std::string::npos || rps == std::string::npos || id == std::string::npos) return;
    const auto valor = [&](std::size_t de) {
      const auto a = modelo.find('>', de) + 1;
      return std::make_pair(a, modelo.find('<', a) - a);
    };
    const auto [numeroDe, numeroTam] = valor(numero);
    const auto [rpsDe, rpsTam] = valor(rps);
    const auto idDe = id + 5, idTam = modelo.find('"', idDe) - idDe;
    std::string outras;
    outras.reserve(static_cast<std::size_t>(n) + modelo.size());
    for (long long i = 1; static_cast<long long>(outras.size()) < n; ++i) {
      const std::string k = std::to_string(800000000 + i);
      // The three places are replaced from the last to the first, so that each stays where it is.
      std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::string>> trocas = {
          {{numeroDe, numeroTam}, k}, {{rpsDe, rpsTam}, k}, {{idDe, idTam}, "NFSE" + k}};
      std::sort(trocas.begin(), trocas.end(), [](const auto& x, const auto& y) { return x.first.first > y.first.first; });
      std::string nota = modelo;
      for (const auto& [lugar, texto] : trocas) nota.replace(lugar.first, lugar.second, texto);
      outras += nota;
    }
    msg.insert(fim + 11, outras);
  }
}

std::string stripDeclaration(std::string x) {
  if (fb::startsWith(x, "<?xml")) x = x.substr(x.find("?>") + 2);
  return x;
}


}  // namespace

struct NfseServices::Issued {
  std::string code;      // empty: issued
  std::string nfseKey;   // city|document|number
  std::string ident;     // IdentificacaoRps of the RPS
  std::string comp;      // CompNfse
};

NfseServices::NfseServices(const SimOptions& options, Scenarios& scenarios, LogFn log)
    : options_(options), scenarios_(scenarios), log_(std::move(log)) {
  loadData();
}

NfseServices::~NfseServices() = default;

bool NfseServices::claims(const std::string& path) {
  for (const char* p : {"/nfse/", "/nfse-arquivos/", "/nfse-links/", "/nfse-tomadas/", "/nfse-rest/"})
    if (fb::startsWith(path, p)) return true;
  return path == "/nfse-impressao" || path == "/nfse-impressao/";
}

fs::path NfseServices::dataDir() const {
#ifdef FISCO_AUTHSIM_NFSE_DIR
  return options_.nfseDataDir.empty() ? fs::path(FISCO_AUTHSIM_NFSE_DIR) : options_.nfseDataDir;
#else
  return options_.nfseDataDir;
#endif
}

void NfseServices::loadData() {
  std::lock_guard lock(dataMutex_);
  cities_.clear();
  layouts_.clear();
  codes_.clear();
  fs::path dir = dataDir();
  fb::IniFile::Options utf8{fb::TextEncoding::Utf8};
  if (fs::exists(dir / "cidades.ini")) {
    fb::IniFile ini(dir / "cidades.ini", utf8);
    for (const auto& name : ini.sections()) {
      City c;
      c.key = fb::upper(fb::trim(name));
      for (auto& [k, v] : ini.sectionValues(name)) {
        std::string key = fb::trim(k), value = fb::trim(v);
        if (fb::istartsWith(key, "Sim")) c.sim[fb::lower(key.substr(3))] = value;
        else c.locais.emplace_back(key, value);
      }
      auto flag = [&](const char* k, bool d) {
        auto it = c.sim.find(k);
        return it == c.sim.end() || it->second.empty() ? d : it->second != "0";
      };
      c.ibge = c.sim["ibge"];
      c.uf = c.sim["uf"].empty() ? "SP" : c.sim["uf"];
      c.versao = c.sim["versao"];
      c.assinaturaRps = flag("assinaturarps", true);
      c.assinaturaLote = flag("assinaturalote", true);
      c.assinaturaCancelamento = flag("assinaturacancelamento", true);
      c.esquema = flag("esquema", true);
      c.prestador = flag("prestador", true);
      c.pacoteCidade = flag("pacotecidade", false);
      c.resposta = c.sim["resposta"].empty() ? "escapado" : fb::lower(c.sim["resposta"]);
      c.soapUri = c.sim["soapuri"];
      c.seletor = c.sim["seletor"];
      c.carga = c.sim["carga"];
      c.assinaturas = flag("assinaturas", true);
      c.mensagemAssinada = flag("mensagemassinada", false);
      for (auto& item : fb::split(c.sim["publicado"], ','))
        if (!fb::trim(item).empty()) c.publicado.push_back(fb::trim(item));
      for (auto& item : fb::split(c.sim["sempublicado"], ','))
        if (!fb::trim(item).empty()) c.semPublicado.insert(fb::trim(item));
      c.cabecalho = fb::trim(c.sim["cabecalho"]);
      c.descricoes = descriptionFiles(c.publicado);
      for (auto& item : fb::split(c.sim["semoperacao"], ','))
        if (!fb::trim(item).empty()) c.semOperacao.insert(fb::trim(item));
      c.senha = c.sim["senha"];
      c.campoSenha = c.sim["camposenha"];
      if (!c.sim["rotatoken"].empty()) c.rotaToken = c.sim["rotatoken"];
      if (!c.sim["rotaautenticacao"].empty()) c.rotaAutenticacao = c.sim["rotaautenticacao"];
      c.restExige = flag("restexige", false);
      c.credencial = c.sim["credencial"];
      c.certificado = flag("certificado", true);
      for (auto& item : fb::split(c.sim["rest"], ',')) {
        const auto colon = item.find(':');
        if (colon != std::string::npos && !fb::trim(item.substr(0, colon)).empty())
          c.rest.emplace_back(fb::trim(item.substr(0, colon)), fb::trim(item.substr(colon + 1)));
      }
      for (auto& item : fb::split(c.sim["mensagens"], ',')) {
        const auto colon = item.find(':');
        std::string raiz = fb::trim(item.substr(0, colon));
        if (const auto barra = raiz.find('/'); barra != std::string::npos) {
          c.parametros[fb::trim(raiz.substr(0, barra))] = fb::trim(raiz.substr(barra + 1));
          raiz = fb::trim(raiz.substr(0, barra));
        }
        if (!raiz.empty()) c.mensagens[raiz] = colon == std::string::npos ? raiz : fb::trim(item.substr(colon + 1));
      }
      for (auto& a : fb::split(c.sim["argumento"], ','))
        if (!fb::trim(a).empty()) c.argumentos.push_back(fb::trim(a));
      c.operacaoNet = c.sim["operacaonet"] == "1";
      for (auto& item : fb::split(c.sim["resultados"], ',')) {
        const auto colon = item.find(':');
        if (colon != std::string::npos && !fb::trim(item.substr(0, colon)).empty())
          c.resultados[fb::trim(item.substr(0, colon))] = fb::trim(item.substr(colon + 1));
      }
      for (auto& s : fb::split(c.sim["servicos"], ','))
        if (!fb::trim(s).empty()) c.servicos.push_back(fb::trim(s));
      for (auto& [k, v] : c.locais) {
        if (fb::iequals(k, "IdTag") && !v.empty()) c.idTag = v;
        if (fb::iequals(k, "ResultTag")) c.resultTag = v;
        if (fb::iequals(k, "CollectionName")) c.colecao = v;
      }
      cities_.push_back(std::move(c));
    }
  }
  if (fs::exists(dir / "layouts.ini")) {
    fb::IniFile ini(dir / "layouts.ini", utf8);
    for (const auto& name : ini.sections()) {
      if (fb::iequals(name, "operacoes") || fb::iequals(name, "servicos") || fb::iequals(name, "acoes")) continue;
      Layout l;
      l.versao = fb::trim(name);
      l.pacote = ini.readString(name, "Pacote", l.versao);
      l.esquema = ini.readString(name, "Esquema", "");
      l.ns = ini.readString(name, "Namespace", "");
      l.familia = ini.readInteger(name, "Familia", 1);
      l.prestadorIdentificado = ini.readBool(name, "PrestadorIdentificado", true);
      l.paginaSempre = ini.readBool(name, "PaginaSempre", false);
      l.pasta = options_.schemasDir / "nfse" / "ABRASF" / l.pacote;
      layouts_.push_back(std::move(l));
    }
    for (auto& [k, v] : ini.sectionValues("operacoes")) operations_[fb::trim(k)] = fb::trim(v);
    for (auto& [k, v] : ini.sectionValues("servicos")) serviceNames_[fb::trim(k)] = fb::trim(v);
    for (auto& [k, v] : ini.sectionValues("acoes")) actions_[fb::trim(k)] = fb::trim(v);
  }
  if (fs::exists(dir / "codigos.ini")) {
    fb::IniFile ini(dir / "codigos.ini", utf8);
    for (const auto& name : ini.sections())
      codes_[fb::trim(name)] = {ini.readString(name, "Mensagem", ""), ini.readString(name, "Correcao", "")};
  }
}

std::string NfseServices::operationOf(const City& aCity, const std::string& aRoot) const {
  if (auto it = operations_.find(aRoot); it != operations_.end()) return it->second;
  if (auto it = aCity.mensagens.find(aRoot); it != aCity.mensagens.end()) return it->second;
  return {};
}

std::string NfseServices::messageOf(const City& aCity, const std::string& aOperation) const {
  for (const auto& [raiz, op] : operations_)
    if (op == aOperation) return raiz;
  for (const auto& [raiz, op] : aCity.mensagens)
    if (op == aOperation) return raiz;
  return {};
}

const NfseServices::City* NfseServices::city(const std::string& key) const {
  for (const auto& c : cities_)
    if (fb::iequals(c.key, key)) return &c;
  return nullptr;
}

const NfseServices::Layout* NfseServices::layout(const std::string& version) const {
  for (const auto& l : layouts_)
    if (l.versao == version) return &l;
  return nullptr;
}

std::string NfseServices::message(const std::string& code) const {
  auto it = codes_.find(code);
  return it != codes_.end() && !it->second.first.empty() ? it->second.first : "Erro simulado " + code;
}

std::string NfseServices::correction(const std::string& code) const {
  auto it = codes_.find(code);
  return it != codes_.end() ? it->second.second : std::string();
}

std::string NfseServices::messages(const std::vector<std::string>& codes) const {
  std::string out = "<ListaMensagemRetorno>";
  for (const auto& c : codes) {
    out += "<MensagemRetorno>" + el("Codigo", c) + el("Mensagem", message(c));
    if (std::string corr = correction(c); !corr.empty()) out += el("Correcao", corr);
    out += "</MensagemRetorno>";
  }
  return out + "</ListaMensagemRetorno>";
}

bool NfseServices::exigeCertificado(const std::string& path) const {
  // "/nfse/<city>/...": the city may take requests without a client certificate.
  if (!fb::startsWith(path, "/nfse/")) return true;
  const std::string resto = path.substr(6);
  std::lock_guard lock(dataMutex_);
  const City* cty = city(resto.substr(0, resto.find('/')));
  return !cty || cty->certificado;
}

HttpResponse NfseServices::handle(const HttpRequest& req, SimStore& store, TlsHttpServer* server) {
  if (fb::startsWith(req.path, "/nfse-arquivos/")) return files(req, server);
  NfseRequisicao rec;
  {
    // In progress from its arrival until kept: requisicoes() waits for it.
    std::lock_guard lock(requestsMutex_);
    rec.chegada = ++arrivals_;
    inProgress_.insert(rec.chegada);
  }
  struct Kept {
    NfseServices& services;
    unsigned long long chegada;
    ~Kept() { services.kept(chegada); }
  };
  int atrasoMs = 0;
  HttpResponse r;
  {
    const Kept kept{*this, rec.chegada};
    rec.metodo = req.method;
    rec.caminho = req.path;
    rec.consulta = req.query;
    rec.acao = fb::replaceAll(fb::trim(req.header("soapaction")), "\"", "");
    for (const char* h : {"content-type", "x-cenario"})
      if (!req.header(h).empty()) rec.cabecalhos[h] = req.header(h);
    // The authorization's scheme only: its value is a secret of the client's.
    if (std::string a = fb::trim(req.header("authorization")); !a.empty()) rec.cabecalhos["authorization"] = a.substr(0, a.find(' '));
    rec.corpo = req.body;
    const NfseFormulario form = lerFormularioNfse(req.header("content-type"), req.body);
    rec.campos = form.campos;
    rec.partes = form.partes;
    for (const auto& p : form.partes)
      if (p.arquivo.empty()) rec.campos.emplace_back(p.nome, p.conteudo);

    if (fb::startsWith(req.path, "/nfse-rest/")) {
      r = restRoute(req, rec, atrasoMs);
    } else if (fb::startsWith(req.path, "/nfse-links/")) {
      r = printLink(req);
    } else if (fb::startsWith(req.path, "/nfse-impressao")) {
      rec.servico = "nfse-impressao";
      r = printService(req);
    } else if (req.method != "POST") {
      r = {405, "text/plain; charset=utf-8", "Método não aceito"};
    } else if (!req.clientCertificate && exigeCertificado(req.path)) {
      log_("POST " + req.path + " -> 403 sem certificado do transmissor");
      r = {403, "text/plain; charset=utf-8", "Certificado digital do transmissor não informado"};
    } else if (fb::startsWith(req.path, "/nfse-tomadas/")) {
      r = receivedNotes(req, store);
    } else {
      r = soap(req, store, rec, atrasoMs);
    }
    rec.status = r.status;
    rec.resposta = r.body;
    keep(std::move(rec));
  }
  // A scenario's delay holds the answer back only once the request is kept: a client that gave up
  // waiting finds its request listed.
  AtrasoDaResposta delay{server, atrasoMs};
  return r;
}

namespace {

// The request's charset (from its content type), for the answer.
bool latin1Request(const HttpRequest& req) {
  std::string ct = fb::lower(req.header("content-type"));
  return ct.find("8859") != std::string::npos || ct.find("1252") != std::string::npos;
}

HttpResponse soap11Fault(const std::string& text, bool latin1) {
  HttpResponse r;
  r.status = 500;
  r.contentType = latin1 ? "text/xml; charset=ISO-8859-1" : "text/xml; charset=utf-8";
  std::string body = std::string("<?xml version=\"1.0\" encoding=\"") + (latin1 ? "ISO-8859-1" : "utf-8") +
                     "\"?><soap:Envelope xmlns:soap=\"" + kSoap11 +
                     "\"><soap:Body><soap:Fault><faultcode>soap:Server</faultcode><faultstring>" + esc(text) +
                     "</faultstring></soap:Fault></soap:Body></soap:Envelope>";
  r.body = latin1 ? fb::utf8ToWindows1252(body) : body;
  return r;
}

}  // namespace

HttpResponse NfseServices::soap(const HttpRequest& req, SimStore& store, NfseRequisicao& rec, int& atrasoMs) {
  const bool latin1 = latin1Request(req);
  std::string action = fb::replaceAll(fb::trim(req.header("soapaction")), "\"", "");
  // "/nfse/<city>/<version>/<service>"
  std::vector<std::string> parts = fb::split(req.path.substr(6), '/');
  std::string cityKey = parts.size() > 0 ? parts[0] : "", version = parts.size() > 1 ? parts[1] : "";
  std::string logHead = "POST " + req.path + " action=" + action;
  std::unique_lock lock(dataMutex_);
  const City* cty = city(cityKey);
  const Layout* lay = layout(version);
  lock.unlock();
  if (!cty || !lay) {
    log_(logHead + " -> 404 cidade ou versão desconhecida");
    return {404, "text/plain; charset=utf-8", "Serviço não encontrado"};
  }

  Call c;
  c.city = cty;
  c.layout = lay;
  c.action = action;
  c.path = req.path;
  c.ns = lay->ns;
  if (auto holder = req.clientCertificate.get()) c.tlsDocument = fb::platform::certificateHolderDocument(holder);
  try {
    c.body = latin1 ? fb::windows1252ToUtf8(req.body) : fb::textFileToUtf8(req.body);
    fb::xml::Document inner;
    Node n;
    bool ownNode = true;  // n is a node of the request's own document
    // A text that holds the message.
    auto parseInner = [&](const std::string& holder, const std::string& t) {
      if (t.empty() || t[0] != '<') throw fb::xml::XmlError(holder + " sem a mensagem");
      inner = fb::xml::Document::parse(t);
      n = inner.root();
      ownNode = false;
    };
    const NfseFormulario form = lerFormularioNfse(req.header("content-type"), c.body);
    // A client that posts plain XML without naming its type is labelled a url-encoded form by
    // its HTTP layer: a body that begins with markup is that XML, not a form.
    const bool xmlSemTipo = fb::startsWith(fb::trim(c.body), "<") && form.partes.empty();
    if (form.valido && !xmlSemTipo) {
      // A form: the message is the field or part the city names, else the first one.
      const std::optional<std::string> campo = form.valor(cty->carga);
      if (!campo) throw fb::xml::XmlError("formulário sem o campo " + cty->carga);
      parseInner("formulário", fb::trim(*campo));
    } else {
      c.bodyDoc = fb::xml::Document::parse(c.body);
      c.bodyXml = true;
      n = c.bodyDoc.root();
    }
    if (c.bodyXml && fb::iequals(cty->carga, "Body")) {
      // The SOAP body's first element is the message itself, whatever its name.
      Node body = n.localName() == "Envelope" ? n.childElement("Body") : Node();
      if (!body || body.childElements().empty()) throw fb::xml::XmlError("corpo SOAP sem elemento");
      n = body.childElements().front();
      // An RPC operation named like the message it carries: its part of that name (unqualified,
      // the operation in the service's namespace) holds the message, as an element or as text.
      for (Node k : n.childElements()) {
        if (k.localName() != n.localName() || k.namespaceUri() == n.namespaceUri()) continue;
        if (!k.childElements().empty()) n = k.childElements().front();
        else parseInner("elemento " + k.localName(), fb::trim(k.text()));
        break;
      }
    } else if (c.bodyXml && !cty->carga.empty()) {
      // The message is what the element the city names holds, as an element or as text.
      Node carga = n.localName() == cty->carga ? n : findDescendant(n, cty->carga);
      if (!carga) throw fb::xml::XmlError("elemento " + cty->carga + " não encontrado na requisição");
      if (!carga.childElements().empty()) n = carga.childElements().front();
      else parseInner("elemento " + cty->carga, fb::trim(carga.text()));
    } else if (c.bodyXml && n.localName() == "Envelope") {
      Node body = n.childElement("Body");
      n = body && !body.childElements().empty() ? body.childElements().front() : Node();
    }
    // Down through the operation element and its wrappers to the message: a child element, or
    // a text (escaped or CDATA) holding the message. Each step goes one level down (or into a
    // text that is shorter than the body), and never more than kMaxDescida levels.
    constexpr int kMaxDescida = 32;
    for (int nivel = 0; cty->carga.empty() && n && operationOf(*cty, n.localName()).empty(); ++nivel) {
      if (nivel == kMaxDescida) throw fb::xml::XmlError("envoltórios demais em volta da mensagem");
      if (c.op.empty()) c.op = n.localName();
      Node dados = n.childElement("nfseDadosMsg");
      Node next = dados ? dados : Node();
      if (!next) {
        for (Node k : n.childElements())
          if (k.localName() != "nfseCabecMsg") {
            next = k;
            break;
          }
      }
      if (next && next != dados) {
        n = next;
        continue;
      }
      Node holder = next ? next : n;
      if (!holder.childElements().empty()) {
        n = holder.childElements().front();
        continue;
      }
      std::string t = fb::trim(holder.text());
      if (t.empty() || t[0] != '<') {
        n = Node();
        break;
      }
      inner = fb::xml::Document::parse(t);
      n = inner.root();
      ownNode = false;
    }
    if (!n) throw fb::xml::XmlError("mensagem não reconhecida no corpo SOAP");
    if (ownNode) c.message = n;
    c.root = n.localName();
    c.xml = standalone(n);
    c.doc = fb::xml::Document::parse(c.xml);
    if (auto p = cty->parametros.find(c.root); p != cty->parametros.end()) {
      // The operation element is the request's own: it names the operation and is what the
      // schema checks; its parameter holds the fields.
      Node parametro = c.doc.root().childElement(p->second);
      if (!parametro) throw fb::xml::XmlError("elemento " + p->second + " não encontrado em " + c.root);
      c.op = c.root;
      const std::string campos = standalone(parametro);
      c.operacao = std::move(c.doc);
      c.doc = fb::xml::Document::parse(campos);
    }
    if (cty->operacaoNet && c.doc.root()) {
      // The message the operation element stands for is the request's message, checked and
      // answered.
      c.doc = unwrappedMessage(c.doc.root());
      c.xml = c.doc.root().xml(true);
    } else if (!cty->argumentos.empty() && c.doc.root()) {
      // An operation element carrying its message: as the argument typed by the message, named
      // then as the message the operation takes, or as the message itself.
      const std::string raiz = messageOf(*cty, c.root);
      for (Node k : c.doc.root().childElements()) {
        if (!raiz.empty() && std::find(cty->argumentos.begin(), cty->argumentos.end(), k.localName()) != cty->argumentos.end()) {
          c.argumento = asMessage(k, raiz);
          c.raizArgumento = raiz;
        } else if (!operationOf(*cty, k.localName()).empty()) {
          c.argumento = fb::xml::Document::parse(standalone(k));
          c.raizArgumento = k.localName();
        } else {
          continue;
        }
        break;
      }
    }
  } catch (const std::exception& e) {
    log_(logHead + " -> falha: " + e.what());
    return soap11Fault(std::string("XML mal formado ou mensagem não reconhecida: ") + e.what(), latin1);
  }
  if (std::string erro = envelopeError(c); !erro.empty()) {
    log_(logHead + " -> " + erro);
    return soap11Fault(erro, latin1);
  }
  // The reference WSDL names its input "<operation>Request".
  if (fb::endsWith(c.op, "Request")) c.op = c.op.substr(0, c.op.size() - 7);
  if (c.op.empty()) {
    // A message alone in the body: the action may name its operation (one of the layout's, or
    // one of the further actions of that message).
    std::string last = action.substr(action.find_last_of("/#") == std::string::npos ? 0 : action.find_last_of("/#") + 1);
    bool known = false;
    const std::string op = operationOf(*cty, c.root);
    if (!op.empty() && op == last) known = true;
    if (auto it = actions_.find(last); it != actions_.end() && it->second == c.root) known = true;
    c.op = known ? last : !op.empty() ? op : c.root;
  }
  c.service = serviceNames_.count(c.root) ? serviceNames_.at(c.root) : c.root;
  logHead += " mensagem=" + c.root;
  rec.raiz = c.root;
  rec.servico = c.service;

  // What the scenarios may match on: the city, the prestador, the RPS numbers, the protocol.
  ScenarioQuery q;
  q.servico = c.service;
  q.header = req.header("x-cenario");
  Node root = c.doc.root();
  std::string protocolo = at(root, {"Protocolo"});
  if (!protocolo.empty()) q.secoes.push_back("protocolo:" + protocolo);
  std::function<void(Node)> rpsNumbers = [&](Node x) {
    for (Node k : x.childElements()) {
      if (k.localName() == "IdentificacaoRps") q.secoes.push_back("rps:" + at(k, {"Numero"}));
      else rpsNumbers(k);
    }
  };
  rpsNumbers(root);
  // "[operacao:<operation>]" names the operation a message was sent to, where one message goes to
  // several operations (the operation element around it, or the action, names it).
  if (!c.op.empty() && c.op != c.root) q.secoes.push_back("operacao:" + c.op);
  // "[servico:<root>]" names one operation by its message also where the service has a name of
  // its own.
  if (c.service != c.root) q.secoes.push_back("servico:" + c.root);
  q.secoes.push_back("cidade:" + cty->key);
  q.cnpj = prestadorOf(c);
  // Values inside the request (a password, a registration) choose "valor:<text>" sections, the
  // strongest of the family: selected by the city's SimSeletor and by the "seletor" key of the
  // sections that match already, in the request as received and in the message.
  std::vector<std::string> selectors;
  if (!cty->seletor.empty()) selectors.push_back(cty->seletor);
  if (std::string s = scenarios_.lookup(q, false).valor("seletor"); !s.empty()) selectors.push_back(s);
  std::vector<std::string> values;
  for (const auto& sel : selectors) {
    try {
      if (c.bodyXml) selectValues(c.bodyDoc, sel, values);
      selectValues(c.doc, sel, values);
    } catch (const std::exception& e) {
      log_(logHead + " seletor " + sel + " inválido: " + e.what());
    }
  }
  for (auto it = values.rbegin(); it != values.rend(); ++it) q.secoes.insert(q.secoes.begin(), "valor:" + *it);
  c.sc = scenarios_.lookup(q);

  atrasoMs = c.sc.atrasoMs;
  if (c.sc.http) {
    log_(logHead + " -> HTTP " + std::to_string(c.sc.http) + " (cenário)");
    HttpResponse r{c.sc.http, "text/html; charset=utf-8", ""};
    r.body = "<html><head><title>" + std::to_string(c.sc.http) + " Service Unavailable</title></head><body><h1>" +
             std::to_string(c.sc.http) + " Service Unavailable</h1><p>O serviço está temporariamente indisponível." +
             "</p></body></html>";
    return r;
  }
  if (c.sc.soapFault) {
    log_(logHead + " -> SOAP Fault (cenário)");
    return soap11Fault("Falha simulada pelo authority-sim", latin1);
  }
  if (HttpResponse r; bodyOfScenario(c.sc.corpo, r.contentType, r.body)) {
    log_(logHead + " -> corpo " + c.sc.corpo + " (cenário)");
    return r;
  }

  std::string msg;
  try {
    std::lock_guard work(workMutex_);
    msg = answer(c, store);
  } catch (const std::exception& e) {
    log_(logHead + " -> erro: " + e.what());
    return soap11Fault(std::string("Erro ao processar a mensagem: ") + e.what(), latin1);
  }

  // Scenario forms of the reply.
  if (const std::string sem = c.sc.valor("notasem"); !sem.empty()) msg = notesWithout(msg, sem);
  if (c.sc.valor("semcompnfse") == "1") msg = bareInfNfse(msg);
  // "alerta=": the answer also lists a message of code A01 with that text, at the end of its root,
  // as the layouts whose send answer has the protocol and the messages in one sequence write a
  // lot taken with a warning.
  if (const std::string alerta = c.sc.valor("alerta"); !alerta.empty() && fb::startsWith(fb::trim(msg), "<")) {
    if (const auto fim = msg.rfind("</"); fim != std::string::npos)
      msg.insert(fim, "<ListaMensagemRetorno><MensagemRetorno>" + el("Codigo", "A01") + el("Mensagem", alerta) +
                          "</MensagemRetorno></ListaMensagemRetorno>");
  }
  if (std::string p = c.sc.valor("prefixo"); !p.empty() && fb::startsWith(fb::trim(msg), "<")) {
    try {
      fb::xml::Document d = fb::xml::Document::parse(msg);
      std::string out;
      writePrefixed(d.root(), c.ns, p, out, true);
      msg = out;
    } catch (const fb::xml::XmlError&) {
      // A canned reply that is no XML goes as it is.
    }
  }
  if (c.sc.valor("quebras") == "1") msg = fb::replaceAll(msg, "><", ">&#xD;<");
  if (std::string tipo, conteudo; contentOfScenario(c.sc, msg, tipo, conteudo)) {
    log_(logHead + " -> conteúdo " + c.sc.valor("conteudo") + " (cenário)");
    msg = std::move(conteudo);
  }

  padNfseMessage(c.sc, msg);

  std::string mode = c.sc.valor("resposta").empty() ? cty->resposta : fb::lower(c.sc.valor("resposta"));
  // In CDATA, a message holding "]]>" (its own texts in CDATA) goes in sections side by side, as a
  // city's serializer writes it.
  std::string payload = mode == "cdata" ? fb::xml::cdataSections(msg) : mode == "aninhado" ? msg : esc(msg);
  std::string resultTag = cty->resultados.count(c.op) ? cty->resultados.at(c.op)
                          : cty->resultTag.empty()    ? c.op + "Result"
                                                      : cty->resultTag;
  const std::string declaration =
      std::string("<?xml version=\"1.0\" encoding=\"") + (latin1 ? "ISO-8859-1" : "utf-8") + "\"?>";
  // "corpo": the message is the whole answer, as non-SOAP services give it (a text that is no XML
  // without a declaration).
  const std::string semDeclaracao = fb::startsWith(fb::trim(msg), "<") ? declaration + msg : msg;
  std::string body = mode == "corpo" ? semDeclaracao
                                     : declaration + "<soap:Envelope xmlns:soap=\"" + kSoap11 + "\"><soap:Body><" + c.op +
                                           "Response xmlns=\"" + escAttr(cty->soapUri) + "\"><" + resultTag + ">" +
                                           payload + "</" + resultTag + "></" + c.op + "Response></soap:Body></soap:Envelope>";
  HttpResponse r;
  r.contentType = latin1 ? "text/xml; charset=ISO-8859-1" : "text/xml; charset=utf-8";
  r.body = latin1 ? fb::utf8ToWindows1252(body) : body;
  std::string codes;
  for (auto p = msg.find("Codigo>"); p != std::string::npos; p = msg.find("Codigo>", p + 7))
    if (msg[p - 1] == '<' || msg[p - 1] == ':') codes += " " + msg.substr(p + 7, msg.find('<', p) - p - 7);
  log_(logHead + " -> " + (codes.empty() ? std::string("ok") : "códigos" + codes));
  if (options_.logBodies) {
    std::string stamp = fb::formatDateTime("yyyymmdd-hhnnss-zzz", fb::DateTime::now());
    fb::writeFileAtomic(options_.dir / "log" / (stamp + "-" + c.service + "-pedido.xml"), req.body);
    fb::writeFileAtomic(options_.dir / "log" / (stamp + "-" + c.service + "-resposta.xml"), r.body);
  }
  return r;
}

std::string NfseServices::envelopeError(const Call& c) const {
  const City& city = *c.city;
  if (city.descricoes.empty() || !c.bodyXml || city.semPublicado.count(c.root)) return {};
  // The descriptions' schemas import by web address what the catalog maps: mapped first.
  const PublishedSchemas publicados(options_.schemasDir, publishedRepairsDir(dataDir()));
  std::vector<std::shared_ptr<const PublishedService>> ds;
  try {
    for (const auto& d : city.descricoes) ds.push_back(PublishedService::load(publicados.file(d)));
  } catch (const std::exception& e) {
    return std::string("descrição publicada ilegível: ") + e.what();
  }
  const EnvelopeVerdict v = checkEnvelope(ds, c.body, c.action);
  // A request no description describes is taken as it comes only where the city names its element
  // (an operation whose description it never published).
  if (!v.soap || (v.undescribed && city.semOperacao.count(v.element))) return {};
  if (!v.errors.empty()) return "Envelope fora da descrição publicada: " + fb::join(v.errors, "; ");
  // A header a part carries, by the published file that declares it, where one does: the first of
  // the city's paths that declares it.
  for (const auto& doc : v.headers)
    if (const std::string erro = publicados.firstErrorIfDeclared(city.publicado, doc); !erro.empty())
      return "Cabeçalho fora do esquema publicado: " + erro;
  return {};
}

std::string NfseServices::bareInfNfse(const std::string& msg) const {
  // Each CompNfse becomes its InfNfse alone, as some municipal systems answer. The markup is
  // the stand-in's own (see comp()): no CompNfse inside another.
  std::string out;
  std::size_t from = 0;
  for (auto p = msg.find("<CompNfse>"); p != std::string::npos; p = msg.find("<CompNfse>", from)) {
    auto end = msg.find("</CompNfse>", p);
    auto a = msg.find("<InfNfse", p), b = msg.find("</InfNfse>", p);
    if (end == std::string::npos || a == std::string::npos || b == std::string::npos || b > end) break;
    out += msg.substr(from, p - from) + msg.substr(a, b + 10 - a);
    from = end + 11;
  }
  return out + msg.substr(from);
}

std::string NfseServices::notesWithout(const std::string& msg, const std::string& parts) {
  // Each note without the parts named and signed again, as a city that leaves them out signs what
  // it sends: "numero" the note's own Numero, "rps" the identification of its RPS (wherever the
  // note holds it). The markup is the stand-in's own (see issue()): each Nfse declares its
  // namespace and holds no other.
  std::set<std::string> sem;
  for (const auto& p : fb::split(parts, ',')) sem.insert(fb::lower(fb::trim(p)));
  std::string out;
  std::size_t from = 0;
  for (auto p = msg.find("<Nfse "); p != std::string::npos; p = msg.find("<Nfse ", from)) {
    const auto end = msg.find("</Nfse>", p);
    if (end == std::string::npos) break;
    fb::xml::Document d;
    try {
      d = fb::xml::Document::parse(std::string_view(msg).substr(p, end + 7 - p));
    } catch (const fb::xml::XmlError&) {
      break;  // not a note of the stand-in's (a canned reply): the rest goes as it is
    }
    Node inf = d.root().childElement("InfNfse");
    if (!inf) break;
    std::vector<Node> fora;
    if (sem.count("numero") && inf.childElement("Numero")) fora.push_back(inf.childElement("Numero"));
    const std::function<void(Node)> rps = [&](Node n) {
      for (Node k : n.childElements()) {
        if (k.localName() == "IdentificacaoRps") fora.push_back(k);
        else rps(k);
      }
    };
    if (sem.count("rps")) rps(inf);
    for (Node k : d.root().childElements())
      if (k.localName() == "Signature") fora.push_back(k);
    for (Node k : fora) k.remove();
    out += msg.substr(from, p - from) + signAsCity(d.root().xml(true), "InfNfse", inf.attribute("Id").value_or(""));
    from = end + 7;
  }
  return out + msg.substr(from);
}

std::string NfseServices::prestadorOf(const Call& c) const {
  Node root = c.doc.root();
  if (!root) return {};
  if (Node lote = root.childElement("LoteRps"))
    return lote.childElement("Prestador") ? documento(lote.childElement("Prestador")) : documento(lote);
  if (Node p = root.childElement("Prestador")) return documento(p);
  if (Node p = root.childElement("Consulente")) return documento(p);
  if (Node inf = findDescendant(root, "InfPedidoCancelamento")) return documento(inf.childElement("IdentificacaoNfse"));
  if (Node inf = findDescendant(root, "InfDeclaracaoPrestacaoServico")) return documento(inf.childElement("Prestador"));
  return {};
}

std::vector<Node> NfseServices::rpsList(const Call& c) const {
  Node root = c.doc.root();
  std::vector<Node> out;
  if (Node lote = root.childElement("LoteRps"))
    if (Node lista = lote.childElement("ListaRps")) return children(lista, "Rps");
  if (c.root == "GerarNfseEnvio")
    if (Node r = root.childElement("Rps")) out.push_back(r);
  if (c.root == "SubstituirNfseEnvio")
    if (Node r = at2(root, "SubstituicaoNfse", "Rps")) out.push_back(r);
  return out;
}

Node NfseServices::infOfRps(const Call& c, Node rps) const {
  return rps.childElement(c.layout->familia == 1 ? "InfRps" : "InfDeclaracaoPrestacaoServico");
}

Node NfseServices::identOfRps(const Call& c, Node rps) const {
  Node inf = infOfRps(c, rps);
  if (!inf) return {};
  return c.layout->familia == 1 ? inf.childElement("IdentificacaoRps") : at2(inf, "Rps", "IdentificacaoRps");
}

Node NfseServices::at2(Node n, const char* a, const char* b) {
  Node x = n ? n.childElement(a) : Node();
  return x ? x.childElement(b) : Node();
}

std::string NfseServices::check(Call& c) {
  if (!c.argumento.root()) return checkMessage(c);
  // The message an operation carried as its argument is checked as that message (schema,
  // signatures required on it, prestador); the operation element goes back to the answer after.
  struct Troca {
    Call& c;
    explicit Troca(Call& aCall) : c(aCall) { trocar(); }
    ~Troca() { trocar(); }
    void trocar() {
      std::swap(c.doc, c.argumento);
      std::swap(c.root, c.raizArgumento);
    }
  } troca(c);
  return checkMessage(c);
}

std::string NfseServices::headerError(const Call& c) const {
  if (c.city->cabecalho.empty()) return {};
  const std::vector<fb::xml::Document> cabecalhos = messagesIn(c.body, "cabecalho");
  if (cabecalhos.empty()) return "requisição sem cabeçalho";
  const PublishedSchemas publicados(options_.schemasDir, publishedRepairsDir(dataDir()));
  for (const auto& cabecalho : cabecalhos)
    if (const auto erros = publicados.errors(c.city->cabecalho, cabecalho, 1); !erros.empty()) return erros.front();
  return {};
}

std::string NfseServices::checkMessage(Call& c) {
  if (std::string err = headerError(c); !err.empty()) {
    log_("  cabeçalho publicado: " + err);
    return "S01";
  }
  const City& city = *c.city;
  // A city whose SimPublicado names only service descriptions checks its messages as one without
  // it (the layout's schema, unless SimEsquema=0: a description that declares the message's
  // content whole, as Blumenau's, checked it with the envelope).
  if (city.publicado.size() > city.descricoes.size()) {
    // What the city published, the message as it came (a signature of the whole message is the
    // published schema's to declare).
    const fb::xml::Document& mensagem = c.operacao.root() ? c.operacao : c.doc;
    const PublishedSchemas publicados(options_.schemasDir, publishedRepairsDir(dataDir()));
    if (!city.semPublicado.count(mensagem.root().localName())) {
      if (std::string err = publicados.firstError(city.publicado, mensagem); !err.empty()) {
        log_("  esquema publicado: " + err);
        return "S01";
      }
    }
  } else if (city.esquema) {
    fb::xml::Document semAssinatura;
    const fb::xml::Document* mensagem = &c.doc;
    if (city.mensagemAssinada) {
      semAssinatura = c.doc.clone();
      std::vector<Node> filhos = semAssinatura.root().childElements();
      if (!filhos.empty() && filhos.back().matches("Signature", kDsigNfse)) {
        filhos.back().remove();
        mensagem = &semAssinatura;
      }
    }
    if (std::string err = schemaError(c.layout->pasta, c.layout->esquema, *mensagem); !err.empty()) {
      log_("  esquema: " + err);
      return "S01";
    }
  }
  // Every signature the request carries: those of the message on the message alone (as it was
  // signed), and those outside it (a WS-Security header, a wrapper signed whole) on the request
  // as received. A route that verifies none requires none either.
  std::vector<fb::platform::SignatureCheck> checks;
  if (city.assinaturas) {
    try {
      checks = fb::platform::verifyXmlSignatures(c.xml, {city.idTag});
      for (auto& k : outerSignatures(c)) checks.push_back(std::move(k));
    } catch (const std::exception& e) {
      log_(std::string("  assinatura: ") + e.what());
      return "S02";
    }
  }
  for (const auto& k : checks)
    if (!k.valid) {
      log_("  assinatura de " + k.signedElement + ": " + k.reason);
      return "S02";
    }
  auto signedOk = [&](Node n) {
    if (!n) return false;
    std::string id = n.attribute(city.idTag).value_or("");
    if (id.empty()) return false;
    for (const auto& k : checks)
      if (k.signedElement == n.localName() && k.referenceUri == "#" + id) return true;
    return false;
  };
  Node root = c.doc.root();
  if (city.assinaturas && city.assinaturaLote && (c.root == "EnviarLoteRpsEnvio" || c.root == "EnviarLoteRpsSincronoEnvio") &&
      !signedOk(root.childElement("LoteRps")))
    return "S03";
  if (city.assinaturas && city.assinaturaRps)
    for (Node rps : rpsList(c))
      if (!signedOk(infOfRps(c, rps))) return "S03";
  if (city.assinaturas && city.assinaturaCancelamento && (c.root == "CancelarNfseEnvio" || c.root == "SubstituirNfseEnvio") &&
      !signedOk(findDescendant(root, "InfPedidoCancelamento")))
    return "S03";
  if (city.prestador) {
    std::vector<std::string> holders;
    for (const auto& k : checks) {
      auto cert = fb::platform::certificateFromBase64(k.certificateBase64);
      holders.push_back(cert ? fb::platform::certificateHolderDocument(cert.get()) : std::string());
    }
    if (holders.empty()) holders.push_back(c.tlsDocument);
    std::vector<std::string> prestadores{prestadorOf(c)};
    for (Node rps : rpsList(c)) prestadores.push_back(documento(infOfRps(c, rps).childElement("Prestador")));
    // A message of another layout names its prestador where this one cannot tell: only the
    // documents found are compared.
    if (!operations_.count(c.root))
      prestadores.erase(std::remove(prestadores.begin(), prestadores.end(), std::string()), prestadores.end());
    for (const auto& h : holders)
      for (const auto& p : prestadores)
        if (!sameHolder(h, p)) {
          log_("  prestador " + p + " difere do certificado " + h);
          return "S04";
        }
  }
  return {};
}

std::vector<fb::platform::SignatureCheck> NfseServices::outerSignatures(const Call& c) const {
  if (!c.bodyXml) return {};
  // The request's signatures in document order (the order the verification gives them), each
  // noted as outside the message or not; ids may be namespaced WS-Security ones.
  std::vector<bool> outside;
  std::vector<std::string> ids{c.city->idTag, "Id", "id", "ID"};
  std::function<void(Node)> walk = [&](Node n) {
    if (n.matches("Signature", kDsigNfse)) outside.push_back(!inside(n, c.message));
    for (Node a : n.attributes())
      if (a.namespaceUri() == kWsu && !a.prefix().empty() &&
          std::find(ids.begin(), ids.end(), a.name()) == ids.end())
        ids.push_back(a.name());
    for (Node k : n.childElements()) walk(k);
  };
  walk(c.bodyDoc.root());
  if (std::find(outside.begin(), outside.end(), true) == outside.end()) return {};
  std::vector<fb::platform::SignatureCheck> all = fb::platform::verifyXmlSignatures(c.body, ids);
  if (all.size() != outside.size()) throw std::runtime_error("assinaturas da requisição não conferem");
  std::vector<fb::platform::SignatureCheck> out;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (outside[i]) out.push_back(std::move(all[i]));
  return out;
}

std::string NfseServices::answer(Call& c, SimStore& store) {
  // Every message is checked as the city says, whatever its root; a canned reply ("mensagem=")
  // answers only a message that passed.
  c.erro = check(c);
  const std::string pronta = c.sc.valor("mensagem");
  const bool abrasf = !operationOf(*c.city, c.root).empty();
  if (!pronta.empty() && c.erro.empty()) return cannedReply(pronta);
  if (!abrasf) {
    // A message of no service of this layout: its refusal, or S13, in the shape every answer
    // accepts.
    return "<ListaMensagemRetorno xmlns=\"" + escAttr(c.ns) + "\">" +
           messages({c.erro.empty() ? std::string("S13") : c.erro}).substr(22);
  }
  if (c.root == "EnviarLoteRpsEnvio") return sendLot(c, store, false);
  if (c.root == "EnviarLoteRpsSincronoEnvio") return sendLot(c, store, true);
  if (c.root == "GerarNfseEnvio") return generate(c, store);
  // A city may name the queries otherwise (SimMensagens): each is answered as the layout's.
  const std::string operacao = operationOf(*c.city, c.root);
  if (c.root == "ConsultarSituacaoLoteRpsEnvio" || operacao == "ConsultarSituacaoLoteRps") return lotSituation(c, store);
  if (c.root == "ConsultarLoteRpsEnvio" || operacao == "ConsultarLoteRps") return lotQuery(c, store);
  if (c.root == "ConsultarNfseRpsEnvio" || operacao == "ConsultarNfsePorRps") return rpsQuery(c, store);
  if (c.root == "ConsultarNfseEnvio" || operacao == "ConsultarNfse") return nfseQuery(c, store);
  if (c.root == "ConsultarNfseServicoPrestadoEnvio") return pagedQuery(c, store, false);
  if (c.root == "ConsultarNfseServicoTomadoEnvio") return pagedQuery(c, store, true);
  if (c.root == "ConsultarNfseFaixaEnvio") return pagedQuery(c, store, false);
  if (c.root == "ConsultaNfseRecebidaEnvio") return receivedNotes(c, store);
  if (c.root == "CancelarNfseEnvio") return cancel(c, store);
  if (c.root == "SubstituirNfseEnvio") return substitute(c, store);
  return "<ListaMensagemRetorno xmlns=\"" + escAttr(c.ns) + "\">" + messages({"S13"}).substr(22);
}

std::string NfseServices::open(const Call& c, const std::string& name) const {
  return "<" + name + " xmlns=\"" + escAttr(c.ns) + "\">";
}

std::vector<std::string> NfseServices::scenarioErrors(const Call& c) const {
  std::vector<std::string> out;
  for (auto& e : fb::split(c.sc.valor("erros"), ','))
    if (!fb::trim(e).empty()) out.push_back(fb::trim(e));
  return out;
}

std::string NfseServices::signAsCity(const std::string& xml, const std::string& element, const std::string& id) {
  std::call_once(credentialOnce_, [this] {
    auto readPem = [](const fs::path& f, bool key) -> void* {
      std::string pem = fb::readFile(f);
      BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
      void* out = key ? static_cast<void*>(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr))
                      : static_cast<void*>(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
      BIO_free(bio);
      return out;
    };
    fb::platform::X509Ptr cert(static_cast<X509*>(readPem(options_.dir / "servidor.pem", false)));
    fb::platform::EvpKeyPtr key(static_cast<EVP_PKEY*>(readPem(options_.dir / "servidor-chave.pem", true)));
    if (cert && key)
      cityCredential_ = std::make_shared<fb::platform::Credential>(std::move(cert), std::move(key),
                                                                   std::vector<fb::platform::X509Ptr>{});
  });
  if (!cityCredential_) throw std::runtime_error("certificado do simulador não encontrado");
  fb::platform::SignatureOptions o;
  o.elementName = element;
  o.idAttribute = "Id";
  o.referenceId = id;
  o.transformMode = 3;
  return stripDeclaration(fb::platform::signXml(xml, o, *cityCredential_));
}

NfseServices::Issued NfseServices::issue(Call& c, Node rps, SimStore& store, const std::string& substituted) {
  Issued out;
  const City& city = *c.city;
  Node inf = infOfRps(c, rps);
  Node ident = identOfRps(c, rps);
  std::string doc = documento(inf.childElement("Prestador"));
  out.ident = ident ? ident.xml(true) : std::string();
  std::string rpsKey = ident ? city.key + "|" + doc + "|" + at(ident, {"Numero"}) + "|" + at(ident, {"Serie"}) + "|" +
                                   at(ident, {"Tipo"})
                             : std::string();
  if (!rpsKey.empty() && store.record("nfse-rps", rpsKey)) {
    out.code = "S05";
    return out;
  }
  long long numero = store.next("nfse:" + city.key + ":" + doc);
  // "numeronfse=": the note's number as the scenario writes it (a text no column takes).
  const std::string numeroTexto = c.sc.valores.count("numeronfse") ? c.sc.valor("numeronfse") : std::to_string(numero);
  std::string dh = agora();
  std::string verif = fb::upper(fb::toHex(fb::sha256Raw(city.key + doc + std::to_string(numero) + dh))).substr(0, 9);
  std::string id = "NFSE" + std::to_string(numero) + "_" + doc;
  std::string infNfse;
  auto copy = [](Node n) { return n ? n.xml(true) : std::string(); };
  auto copyAs = [](Node n, const std::string& name) { return n ? renamed(n, name) : std::string(); };
  std::string endereco = "<Endereco>" + el("CodigoMunicipio", city.ibge) + el("Uf", city.uf) + "</Endereco>";
  // 2.x: a whole address, as the later layouts require every part of it.
  std::string endereco2 = "<Endereco>" + el("Endereco", "RUA DO PRESTADOR") + el("Numero", "1") + el("Bairro", "CENTRO") +
                          el("CodigoMunicipio", city.ibge) + el("Uf", city.uf) + el("Cep", "01001000") + "</Endereco>";
  if (c.layout->familia == 1) {
    // "inscricaoprestador=": the note gives that text as its provider's municipal registration.
    std::string prestador = copyAs(inf.childElement("Prestador"), "IdentificacaoPrestador");
    if (c.sc.valores.count("inscricaoprestador")) {
      const Node p = inf.childElement("Prestador");
      prestador = "<IdentificacaoPrestador>" + el("Cnpj", at(p, {"Cnpj"})) +
                  el("InscricaoMunicipal", c.sc.valor("inscricaoprestador")) + "</IdentificacaoPrestador>";
    }
    std::string dataRps = at(inf, {"DataEmissao"});
    infNfse = el("Numero", numeroTexto) + el("CodigoVerificacao", verif) + el("DataEmissao", dh) + copy(ident) +
              (dataRps.size() >= 10 ? el("DataEmissaoRps", dataRps.substr(0, 10)) : std::string()) +
              copy(inf.childElement("NaturezaOperacao")) + copy(inf.childElement("RegimeEspecialTributacao")) +
              copy(inf.childElement("OptanteSimplesNacional")) + copy(inf.childElement("IncentivadorCultural")) +
              el("Competencia", dataRps.empty() ? dh : dataRps) +
              (substituted.empty() ? std::string() : el("NfseSubstituida", substituted)) +
              copy(inf.childElement("Servico")) + "<PrestadorServico>" + prestador +
              el("RazaoSocial", "PRESTADOR " + doc) + endereco + "</PrestadorServico>" +
              copyAs(inf.childElement("Tomador"), "TomadorServico") + copy(inf.childElement("IntermediarioServico")) +
              "<OrgaoGerador>" + el("CodigoMunicipio", city.ibge) + el("Uf", city.uf) + "</OrgaoGerador>" +
              copy(inf.childElement("ContrucaoCivil"));
  } else {
    Node valores = at2(inf, "Servico", "Valores");
    std::string vs = at(valores, {"ValorServicos"});
    infNfse = el("Numero", numeroTexto) + el("CodigoVerificacao", verif) + el("DataEmissao", dh) +
              (substituted.empty() ? std::string() : el("NfseSubstituida", substituted)) + "<ValoresNfse>" +
              el("BaseCalculo", vs) + copy(valores ? valores.childElement("Aliquota") : Node()) +
              copy(valores ? valores.childElement("ValorIss") : Node()) + el("ValorLiquidoNfse", vs) +
              "</ValoresNfse><PrestadorServico>" +
              (c.layout->prestadorIdentificado ? copyAs(inf.childElement("Prestador"), "IdentificacaoPrestador")
                                               : std::string()) +
              el("RazaoSocial", "PRESTADOR " + doc) + endereco2 + "</PrestadorServico><OrgaoGerador>" +
              el("CodigoMunicipio", city.ibge) + el("Uf", city.uf) + "</OrgaoGerador>" +
              renamed(rps, "DeclaracaoPrestacaoServico");
  }
  std::string nfse = "<Nfse xmlns=\"" + escAttr(c.ns) + "\" versao=\"" + c.layout->versao + "\"><InfNfse Id=\"" + id +
                     "\">" + infNfse + "</InfNfse></Nfse>";
  nfse = signAsCity(nfse, "InfNfse", id);
  out.nfseKey = city.key + "|" + doc + "|" + pad(numero, 15);
  // The taker is "Tomador" up to 2.03 and "TomadorServico" from 2.04 on.
  Node tomadorNode = inf.childElement("Tomador") ? inf.childElement("Tomador") : inf.childElement("TomadorServico");
  std::string tomador = documento(tomadorNode ? tomadorNode.childElement("IdentificacaoTomador") : Node());
  // What the queries filter on besides: the competence date and the intermediary.
  std::string competencia = c.layout->familia == 1 ? at(inf, {"DataEmissao"}) : at(inf, {"Competencia"});
  Node intermediario = inf.childElement(c.layout->familia == 1 ? "IntermediarioServico" : "Intermediario");
  if (intermediario && intermediario.childElement("IdentificacaoIntermediario"))
    intermediario = intermediario.childElement("IdentificacaoIntermediario");
  store.putRecord("nfse", out.nfseKey,
                  joinFields({nfse, out.ident, dh.substr(0, 10), "", "", tomador, rpsKey, competencia.substr(0, 10),
                              intermediario ? documento(intermediario) : std::string()}));
  if (!rpsKey.empty()) store.putRecord("nfse-rps", rpsKey, out.nfseKey);
  out.comp = comp(store, out.nfseKey);
  return out;
}

std::string NfseServices::comp(SimStore& store, const std::string& nfseKey) const {
  auto r = store.record("nfse", nfseKey);
  if (!r) return {};
  auto f = splitFields(*r, 7);
  return "<CompNfse>" + f[0] + f[3] + f[4] + "</CompNfse>";
}

std::string NfseServices::sendLot(Call& c, SimStore& store, bool synchronous) {
  std::string name = synchronous ? "EnviarLoteRpsSincronoResposta" : "EnviarLoteRpsResposta";
  Node lote = c.doc.root().childElement("LoteRps");
  std::vector<Node> rps = rpsList(c);
  std::string erro = c.erro;
  if (erro.empty() && std::to_string(rps.size()) != fb::trim(at(lote, {"QuantidadeRps"}))) erro = "S06";
  if (!erro.empty()) return open(c, name) + messages({erro}) + "</" + name + ">";

  std::string numeroLote = at(lote, {"NumeroLote"});
  std::string dh = agora();
  std::string protocolo = c.sc.valores.count("protocolo") ? c.sc.valor("protocolo")
                                                           : fb::formatDateTime("yyyy", fb::DateTime::nowUtc()) +
                                                                 pad(store.next("nfse-protocolo"), 11);
  // The lot is processed as it arrives: every RPS issued, or none when one is refused.
  std::vector<std::string> errors = scenarioErrors(c);
  std::string situacao = "4", lista;
  std::vector<std::string> keys;
  std::vector<std::string> comps;
  if (!errors.empty()) {
    situacao = "3";
    lista = messages(errors);
  } else {
    std::set<std::string> seen;
    std::string refused;
    for (Node r : rps) {
      Node ident = identOfRps(c, r);
      std::string k = ident ? documento(infOfRps(c, r).childElement("Prestador")) + "|" + at(ident, {"Numero"}) + "|" +
                                  at(ident, {"Serie"}) + "|" + at(ident, {"Tipo"})
                            : std::string();
      bool dup = (!k.empty() && !seen.insert(k).second) ||
                 (!k.empty() && store.record("nfse-rps", c.city->key + "|" + k).has_value());
      if (dup)
        refused += "<MensagemRetorno>" + (ident ? ident.xml(true) : std::string()) + el("Codigo", "S05") +
                   el("Mensagem", message("S05")) + "</MensagemRetorno>";
    }
    if (!refused.empty()) {
      situacao = "3";
      lista = "<ListaMensagemRetornoLote>" + refused + "</ListaMensagemRetornoLote>";
    } else {
      for (Node r : rps) {
        Issued i = issue(c, r, store);
        keys.push_back(i.nfseKey);
        comps.push_back(i.comp);
      }
    }
  }
  int pendentes = synchronous ? 0 : c.sc.processando;
  store.putRecord("nfse-lote", c.city->key + "|" + protocolo,
                  joinFields({numeroLote, documento(lote), dh, situacao, std::to_string(pendentes), lista,
                              fb::join(keys, std::string(1, kList)), c.sc.valor("codigoprocessando")}));
  if (!synchronous)
    return open(c, name) + el("NumeroLote", numeroLote) + el("DataRecebimento", dh) + el("Protocolo", protocolo) + "</" +
           name + ">";
  std::string head = el("NumeroLote", numeroLote) + el("DataRecebimento", dh) + el("Protocolo", protocolo);
  if (situacao != "4") return open(c, name) + head + lista + "</" + name + ">";
  // The 2.01 reply holds one NFS-e at most: a lot of several answers that all were converted.
  bool allConverted = c.sc.valor("todosconvertidos") == "1" || (c.layout->versao == "2.01" && comps.size() > 1);
  if (allConverted) return open(c, name) + head + messages({"L000"}) + "</" + name + ">";
  std::string list;
  for (auto& x : comps) list += x;
  return open(c, name) + head + "<ListaNfse>" + list + "</ListaNfse></" + name + ">";
}

std::string NfseServices::generate(Call& c, SimStore& store) {
  std::string name = "GerarNfseResposta";
  if (!c.erro.empty()) return open(c, name) + messages({c.erro}) + "</" + name + ">";
  if (auto errors = scenarioErrors(c); !errors.empty()) return open(c, name) + messages(errors) + "</" + name + ">";
  std::vector<Node> rps = rpsList(c);
  if (rps.empty()) return open(c, name) + messages({"S13"}) + "</" + name + ">";
  Issued i = issue(c, rps.front(), store);
  if (!i.code.empty()) return open(c, name) + messages({i.code}) + "</" + name + ">";
  return open(c, name) + "<ListaNfse>" + i.comp + "</ListaNfse></" + name + ">";
}

std::optional<std::vector<std::string>> NfseServices::takeLot(Call& c, SimStore& store, bool& pending) {
  std::string key = c.city->key + "|" + at(c.doc.root(), {"Protocolo"});
  auto r = store.record("nfse-lote", key);
  pending = false;
  if (!r) return std::nullopt;
  auto f = splitFields(*r, 8);
  int left = std::atoi(f[4].c_str());
  if (left > 0) {
    pending = true;
    f[4] = std::to_string(left - 1);
    store.putRecord("nfse-lote", key, joinFields(f));
  }
  return f;
}

std::string NfseServices::lotSituation(Call& c, SimStore& store) {
  std::string name = "ConsultarSituacaoLoteRpsResposta";
  if (!c.erro.empty()) return open(c, name) + messages({c.erro}) + "</" + name + ">";
  bool pending = false;
  auto f = takeLot(c, store, pending);
  if (!f) return open(c, name) + messages({"S07"}) + "</" + name + ">";
  if (pending && !(*f)[7].empty()) return open(c, name) + messages({(*f)[7]}) + "</" + name + ">";
  return open(c, name) + el("NumeroLote", (*f)[0]) + el("Situacao", pending ? "2" : (*f)[3]) + "</" + name + ">";
}

std::string NfseServices::lotQuery(Call& c, SimStore& store) {
  std::string name = "ConsultarLoteRpsResposta";
  bool v2 = c.layout->familia == 2;
  auto reply = [&](const std::string& situacao, const std::string& inner) {
    return open(c, name) + (v2 ? el("Situacao", situacao) : std::string()) + inner + "</" + name + ">";
  };
  if (!c.erro.empty()) return reply("1", messages({c.erro}));
  bool pending = false;
  auto f = takeLot(c, store, pending);
  if (!f) return reply("1", messages({"S07"}));
  if (pending) return reply("2", messages({(*f)[7].empty() ? "S11" : (*f)[7]}));
  if ((*f)[3] != "4") return reply((*f)[3], (*f)[5]);
  std::string list;
  for (auto& k : splitList((*f)[6])) list += comp(store, k);
  return reply("4", "<ListaNfse>" + list + "</ListaNfse>");
}

std::string NfseServices::rpsQuery(Call& c, SimStore& store) {
  std::string name = "ConsultarNfseRpsResposta";
  if (!c.erro.empty()) return open(c, name) + messages({c.erro}) + "</" + name + ">";
  Node root = c.doc.root();
  Node ident = root.childElement("IdentificacaoRps");
  std::string key = c.city->key + "|" + documento(root.childElement("Prestador")) + "|" + at(ident, {"Numero"}) + "|" +
                    at(ident, {"Serie"}) + "|" + at(ident, {"Tipo"});
  auto nfseKey = store.record("nfse-rps", key);
  // A city whose query leaves the series out (and perhaps the type and the prestador) finds the
  // city's RPS of that number, of that type and prestador when given.
  if (!nfseKey && !ident.childElement("Serie")) {
    const std::string numero = at(ident, {"Numero"});
    const std::string tipo = at(ident, {"Tipo"});
    const std::string doc = documento(root.childElement("Prestador"));
    for (const auto& [k, v] : store.records("nfse-rps", c.city->key + "|")) {
      const auto partes = fb::split(k, '|');
      if (partes.size() == 5 && partes[2] == numero && (tipo.empty() || partes[4] == tipo) &&
          (doc.empty() || partes[1] == doc)) {
        nfseKey = v;
        break;
      }
    }
  }
  if (!nfseKey) return open(c, name) + messages({"S10"}) + "</" + name + ">";
  return open(c, name) + comp(store, *nfseKey) + "</" + name + ">";
}

std::vector<std::string> NfseServices::findNotes(const Call& c, SimStore& store, const std::string& prestador,
                                                 const std::string& tomador) const {
  Node root = c.doc.root();
  std::string numero = at(root, {"NumeroNfse"});
  // A range query's numbers; an open end (no final number) reaches every later note.
  Node faixa = root.childElement("Faixa");
  const long long deNumero = std::atoll(at(faixa, {"NumeroNfseInicial"}).c_str());
  const std::string ateTexto = fb::trim(at(faixa, {"NumeroNfseFinal"}));
  const long long ateNumero = ateTexto.empty() ? std::numeric_limits<long long>::max() : std::atoll(ateTexto.c_str());
  Node periodo = root.childElement("PeriodoEmissao");
  std::string ini = at(periodo, {"DataInicial"}), fim = at(periodo, {"DataFinal"});
  Node competencia = root.childElement("PeriodoCompetencia");
  std::string cIni = at(competencia, {"DataInicial"}), cFim = at(competencia, {"DataFinal"});
  std::string intermediario = documento(root.childElement("Intermediario"));
  std::string tomadorFiltro = documento(root.childElement("Tomador"));
  if (Node t = root.childElement("Tomador"))
    if (Node it = t.childElement("IdentificacaoTomador")) tomadorFiltro = documento(it);
  std::vector<std::string> out;
  std::string prefix = c.city->key + "|" + (prestador.empty() ? std::string() : prestador + "|");
  for (auto& [key, value] : store.records("nfse", prefix)) {
    auto f = splitFields(value, 9);
    std::string num = key.substr(key.rfind('|') + 1);
    num = num.find_first_not_of('0') == std::string::npos ? "0" : num.substr(num.find_first_not_of('0'));
    if (!numero.empty() && num != fb::trim(numero)) continue;
    if (faixa && (std::atoll(num.c_str()) < deNumero || std::atoll(num.c_str()) > ateNumero)) continue;
    // An end left empty (a date given as nil) leaves the period open on that side.
    if (periodo && ((!ini.empty() && f[2] < ini) || (!fim.empty() && f[2] > fim))) continue;
    if (competencia && (f[7] < cIni || f[7] > cFim)) continue;
    if (!intermediario.empty() && f[8] != intermediario) continue;
    if (!tomadorFiltro.empty() && f[5] != tomadorFiltro) continue;
    // Services taken: the one asking is the note's taker or its intermediary.
    if (!tomador.empty() && f[5] != tomador && f[8] != tomador) continue;
    out.push_back(key);
  }
  return out;
}

std::string NfseServices::nfseQuery(Call& c, SimStore& store) {
  std::string name = "ConsultarNfseResposta";
  if (!c.erro.empty()) return open(c, name) + messages({c.erro}) + "</" + name + ">";
  auto keys = findNotes(c, store, documento(c.doc.root().childElement("Prestador")), "");
  if (keys.empty()) return open(c, name) + messages({"S12"}) + "</" + name + ">";
  std::string list;
  for (auto& k : keys) list += comp(store, k);
  return open(c, name) + "<ListaNfse>" + list + "</ListaNfse></" + name + ">";
}

std::string NfseServices::pagedQuery(Call& c, SimStore& store, bool taken) {
  std::string name = taken                               ? "ConsultarNfseServicoTomadoResposta"
                     : c.root == "ConsultarNfseFaixaEnvio" ? "ConsultarNfseFaixaResposta"
                                                           : "ConsultarNfseServicoPrestadoResposta";
  if (!c.erro.empty()) return open(c, name) + messages({c.erro}) + "</" + name + ">";
  Node root = c.doc.root();
  std::vector<std::string> keys =
      taken ? findNotes(c, store, documento(root.childElement("Prestador")), documento(root.childElement("Consulente")))
            : findNotes(c, store, documento(root.childElement("Prestador")), "");
  int size = std::clamp(std::atoi(c.sc.valor("tamanhopagina").c_str()), 0, 50);
  if (size == 0) size = 50;
  int page = std::max(1, std::atoi(at(root, {"Pagina"}).c_str()));
  std::size_t first = static_cast<std::size_t>(page - 1) * static_cast<std::size_t>(size);
  if (first >= keys.size()) return open(c, name) + messages({"S12"}) + "</" + name + ">";
  std::string list;
  std::size_t last = std::min(keys.size(), first + static_cast<std::size_t>(size));
  for (std::size_t i = first; i < last; ++i) list += comp(store, keys[i]);
  if (!c.layout->paginaSempre) {
    if (last < keys.size()) list += el("ProximaPagina", std::to_string(page + 1));
  } else {
    // Layouts whose list always ends in "Pagina": the next page to ask, or the page answered when
    // it was the last (a client stops when it gets back the page it asked for).
    list += el("Pagina", std::to_string(last < keys.size() ? page + 1 : page));
  }
  return open(c, name) + "<ListaNfse>" + list + "</ListaNfse></" + name + ">";
}

std::string NfseServices::receivedNotes(Call& c, SimStore& store) {
  const std::string name = "ConsultaNfseRecebidaResposta";
  if (!c.erro.empty()) return open(c, name) + messages({c.erro}) + "</" + name + ">";
  const Node consulta = c.doc.root().childElement("ConsultaNfseRecebida");
  const std::string tomador = documento(consulta ? consulta.childElement("IdentificacaoTomador") : Node());
  if (tomador.empty()) return open(c, name) + messages({"S12"}) + "</" + name + ">";
  const std::vector<std::string> keys = findNotes(c, store, "", tomador);
  if (keys.empty()) return open(c, name) + messages({"S12"}) + "</" + name + ">";
  std::string list;
  for (const auto& k : keys) list += comp(store, k);
  return open(c, name) + "<ListaNfse>" + list + "</ListaNfse></" + name + ">";
}

std::string NfseServices::confirmCancellation(Call& c, SimStore& store, Node pedido, const std::string& nfseKey) {
  auto r = store.record("nfse", nfseKey);
  auto f = splitFields(*r, 7);
  std::string id = "CANC" + std::to_string(store.next("nfse-cancelamento"));
  bool v1 = c.layout->familia == 1;
  std::string conf = "<NfseCancelamento xmlns=\"" + escAttr(c.ns) + "\" versao=\"" + c.layout->versao +
                     "\"><Confirmacao Id=\"" + id + "\">" + renamed(pedido, "Pedido") +
                     el(v1 ? "DataHoraCancelamento" : "DataHora", agora()) + "</Confirmacao></NfseCancelamento>";
  conf = signAsCity(conf, "Confirmacao", id);
  f[3] = conf;
  store.putRecord("nfse", nfseKey, joinFields(f));
  return conf;
}

std::string NfseServices::cancelTarget(Call& c, SimStore& store, Node inf, std::string& nfseKey) {
  Node idn = inf ? inf.childElement("IdentificacaoNfse") : Node();
  std::string numero = fb::trim(at(idn, {"Numero"}));
  nfseKey = c.city->key + "|" + documento(idn) + "|" + pad(std::atoll(numero.c_str()), 15);
  auto r = store.record("nfse", nfseKey);
  if (!r || numero.empty()) return "S08";
  if (!splitFields(*r, 7)[3].empty()) return "S09";
  return {};
}

std::string NfseServices::cancel(Call& c, SimStore& store) {
  std::string name = "CancelarNfseResposta";
  if (!c.erro.empty()) return open(c, name) + messages({c.erro}) + "</" + name + ">";
  Node pedido = c.doc.root().childElement("Pedido");
  std::string nfseKey;
  if (std::string e = cancelTarget(c, store, pedido.childElement("InfPedidoCancelamento"), nfseKey); !e.empty())
    return open(c, name) + messages({e}) + "</" + name + ">";
  if (auto errors = scenarioErrors(c); !errors.empty()) return open(c, name) + messages(errors) + "</" + name + ">";
  std::string conf = confirmCancellation(c, store, pedido, nfseKey);
  return open(c, name) + "<RetCancelamento>" + conf + "</RetCancelamento></" + name + ">";
}

std::string NfseServices::substitute(Call& c, SimStore& store) {
  std::string name = "SubstituirNfseResposta";
  if (!c.erro.empty()) return open(c, name) + messages({c.erro}) + "</" + name + ">";
  Node sub = c.doc.root().childElement("SubstituicaoNfse");
  Node pedido = sub.childElement("Pedido");
  std::string oldKey;
  if (std::string e = cancelTarget(c, store, pedido.childElement("InfPedidoCancelamento"), oldKey); !e.empty())
    return open(c, name) + messages({e}) + "</" + name + ">";
  if (auto errors = scenarioErrors(c); !errors.empty()) return open(c, name) + messages(errors) + "</" + name + ">";
  std::vector<Node> rps = rpsList(c);
  if (rps.empty()) return open(c, name) + messages({"S14"}) + "</" + name + ">";
  std::string oldNumber = at(pedido, {"InfPedidoCancelamento", "IdentificacaoNfse", "Numero"});
  Issued i = issue(c, rps.front(), store, fb::trim(oldNumber));
  if (!i.code.empty()) return open(c, name) + messages({i.code}) + "</" + name + ">";
  confirmCancellation(c, store, pedido, oldKey);
  // The substituted NFS-e names its substitute.
  auto r = store.record("nfse", oldKey);
  auto f = splitFields(*r, 7);
  std::string newNumber = i.nfseKey.substr(i.nfseKey.rfind('|') + 1);
  newNumber = newNumber.substr(std::min(newNumber.find_first_not_of('0'), newNumber.size() - 1));
  std::string id = "SUBST" + std::to_string(store.next("nfse-substituicao"));
  f[4] = signAsCity("<NfseSubstituicao xmlns=\"" + escAttr(c.ns) + "\" versao=\"" + c.layout->versao +
                        "\"><SubstituicaoNfse Id=\"" + id + "\">" + el("NfseSubstituidora", newNumber) +
                        "</SubstituicaoNfse></NfseSubstituicao>",
                    "SubstituicaoNfse", id);
  store.putRecord("nfse", oldKey, joinFields(f));
  return open(c, name) + "<RetSubstituicao><NfseSubstituida>" + comp(store, oldKey) +
         "</NfseSubstituida><NfseSubstituidora>" + comp(store, i.nfseKey) + "</NfseSubstituidora></RetSubstituicao></" +
         name + ">";
}

HttpResponse NfseServices::receivedNotes(const HttpRequest& req, SimStore& store) {
  std::string name = req.path.substr(std::string("/nfse-tomadas/").size());
  if (name.empty() || name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") !=
                          std::string::npos)
    return {404, "text/plain; charset=utf-8", "Serviço não encontrado"};
  fs::path dir = options_.dir / "nfse" / "tomadas";
  fs::create_directories(dir);
  std::string file = name + "-" + pad(store.next("nfse-tomadas:" + name), 4) + ".txt";
  fb::writeFileAtomic(dir / file, req.body);  // byte for byte, as received
  fs::path canned = dataDir() / "tomadas" / (name + ".xml");
  if (!fs::exists(canned)) canned = dataDir() / "tomadas" / "padrao.xml";
  HttpResponse r;
  r.contentType = "text/xml; charset=utf-8";
  r.body = fs::exists(canned) ? fb::readFile(canned) : std::string();
  log_("POST " + req.path + " action=" + fb::replaceAll(fb::trim(req.header("soapaction")), "\"", "") +
       " tipo=" + req.header("content-type") + " -> gravado em nfse/tomadas/" + file);
  return r;
}

}  // namespace authsim
