// Every request a municipal provider builds on the user's road, checked against the schema its
// city published: one test per entry of the table, the files tests/nfse/provedores/<collection>/
// publicado*.ini (one per provider, or per version or namespace of a provider). An entry names the
// test city, what is generated (a TX2, or the caller's XML) and, per command that sends a message,
// the published schema file and the message's root. The road runs against the stand-in: the TX2
// generated and signed through the proxy, sent, the lot and the notes queried, a note cancelled
// (and substituted, by alias, where the provider has it); each request the stand-in received is
// cut from its envelope (SOAP, wrappers, escaped or CDATA text, form fields) and validated, its
// signatures included, against the named file (a repaired copy where the published one does not
// compile: tools/authority-sim/nfse/publicados/).
//
// An entry with "Pendente" names the work that moves the provider onto its published schemas: its
// commands are still run and must fail (the test is then skipped, saying why); once every one
// passes, the test fails until "Pendente" is taken away. An entry without commands is skipped with
// its reason, and so is one whose "NaoSeAplica" says why nothing published describes what the
// provider sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tools/authority-sim/PublishedSchemas.h"

namespace fs = std::filesystem;

// Named: the test sources of one executable are compiled together.
namespace publicadossim {

const fs::path kTestesNfse = fs::path(FISCO_SOURCE_DIR) / "tests/nfse";

struct Entrada {
  std::string nome;  // the test's name: the folder, and the file's suffix
  std::string pasta;
  fs::path arquivo;
};
void PrintTo(const Entrada& e, std::ostream* os) { *os << fs::relative(e.arquivo, kTestesNfse).generic_string(); }

// Every entry of a table (the files named <prefixo>*.ini), by folder and file name.
std::vector<Entrada> Entradas(const std::string& prefixo = "publicado") {
  std::vector<Entrada> r;
  std::error_code ec;
  for (const auto& d : fs::directory_iterator(kTestesNfse / "provedores", ec)) {
    if (!d.is_directory()) continue;
    for (const auto& f : fs::directory_iterator(d.path(), ec)) {
      const std::string nome = f.path().filename().string();
      if (!fb::startsWith(nome, prefixo) || !fb::endsWith(nome, ".ini")) continue;
      std::string sufixo = nome.substr(prefixo.size(), nome.size() - prefixo.size() - 4);
      for (char& ch : sufixo)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      const std::string pasta = d.path().filename().string();
      r.push_back({pasta + sufixo, pasta, f.path()});
    }
  }
  std::sort(r.begin(), r.end(), [](const Entrada& a, const Entrada& b) { return a.nome < b.nome; });
  return r;
}

// The root of the message each proxy operation sends, unless the entry names another.
const std::vector<std::pair<std::string, std::string>> kOperacoes = {
    {"Enviar", "EnviarLoteRpsEnvio"},
    {"EnviarSincrono", "EnviarLoteRpsSincronoEnvio"},
    {"ConsultarLote", "ConsultarLoteRpsEnvio"},
    {"ConsultarNFSePorRPS", "ConsultarNfseRpsEnvio"},
    {"ConsultarNota", "ConsultarNfseEnvio"},
    {"CancelarNota", "CancelarNfseEnvio"},
};

std::string RaizPadrao(const std::string& secao) {
  for (const auto& [op, raiz] : kOperacoes)
    if (fb::iequals(op, secao)) return raiz;
  return {};
}

// The user's road as an entry describes it: the commands run through the proxy against the stand-in.
class EstradaPublicada : public nfseprovedor::ProvedorSim, public ::testing::WithParamInterface<Entrada> {
 protected:
  void SetUp() override { fb::nfse::RegistrarColecoesNFSe(); }
  void TearDown() override {
    if (sim) nfseprovedor::ProvedorSim::TearDown();  // a skipped entry started nothing
  }

  std::string valor(const std::string& secao, const std::string& chave, const std::string& padrao = {}) const {
    return ini.valueExists(secao, chave) ? ini.readString(secao, chave) : padrao;
  }
  // The value with the road's results put in place of {{GERADO}}, {{ASSINADO}}, {{RPS}} and
  // {{PROTOCOLO}}.
  std::string expandir(std::string v) const {
    v = fb::replaceAll(v, "{{GERADO}}", gerado);
    v = fb::replaceAll(v, "{{ASSINADO}}", assinado);
    v = fb::replaceAll(v, "{{RPS}}", primeiro(assinado, "Rps"));
    return fb::replaceAll(v, "{{PROTOCOLO}}", protocolo);
  }
  static std::string primeiro(const std::string& xml, const std::string& nome) {
    auto docs = authsim::messagesIn(xml, nome);
    return docs.empty() ? std::string() : docs.front().root().xml();
  }
  std::string extras(const std::string& secao) const { return expandir(valor(secao, "Extras", valor("Provedor", "Extras"))); }

  // The message the road generates for a send (the TX2 through the proxy, or the caller's XML),
  // signed through the proxy unless the entry says Assinar=0.
  std::string gerarEAssinar(const std::string& secao, bool sincrono) {
    const std::string tx2 = valor(secao, "Tx2", valor("Provedor", "Tx2"));
    const std::string xml = valor(secao, "Xml", valor("Provedor", "Xml"));
    if (tx2.empty() && xml.empty()) throw std::runtime_error("a entrada não diz o que gerar (Tx2 ou Xml)");
    const std::string padrao = sincrono ? "EnvioSincrono=true" : "";
    gerado = !xml.empty() ? fb::readFile(kTestesNfse / xml)
                          : proxy.GerarXMLPorTX2(fb::readFile(kTestesNfse / tx2), expandir(valor(secao, "ExtrasGeracao", padrao)));
    assinado = valor(secao, "Assinar", valor("Provedor", "Assinar", "1")) == "0" ? gerado : proxy.Assinar(gerado, "");
    return assinado;
  }

  // Runs one command of the road.
  void executarPasso(const std::string& secao) {
    const std::string e = extras(secao);
    if (fb::iequals(secao, "Enviar")) {
      const std::string xml = gerarEAssinar(secao, false);
      protocolo = proxy.Enviar(xml, e);
    } else if (fb::iequals(secao, "EnviarSincrono")) {
      const std::string xml = gerarEAssinar(secao, true);
      proxy.EnviarSincrono(xml, e);
    } else if (fb::iequals(secao, "ConsultarLote")) {
      proxy.ConsultarLote(expandir(valor(secao, "Protocolo", protocolo.empty() ? "1" : protocolo)), e);
    } else if (fb::iequals(secao, "ConsultarNFSePorRPS")) {
      proxy.ConsultarNFSePorRPS(valor(secao, "Numero", "1"), valor(secao, "Serie", "A"), valor(secao, "Tipo", "1"), e);
    } else if (fb::iequals(secao, "ConsultarNota")) {
      proxy.ConsultarNota(valor(secao, "Numero", "1"), e);
    } else if (fb::iequals(secao, "CancelarNota")) {
      proxy.CancelarNota(valor(secao, "Chave", "1"), e);
    } else {
      const std::string alias = valor(secao, "Alias");
      if (alias.empty()) throw std::runtime_error("seção sem Alias e que não é uma operação do proxy");
      fb::nfse::TqbkCollectionItem* cmd = c.ObterComando(alias);
      for (const auto& [chave, v] : ini.sectionValues(secao))
        if (fb::istartsWith(chave, "Parametro.")) cmd->Parametros().SetValue(chave.substr(10), expandir(v));
      if (cmd->Parametros().Exists("Extras") && !ini.valueExists(secao, "Parametro.Extras"))
        cmd->Parametros().SetValue("Extras", e);
      c.ExecutarComando(alias);
    }
  }

  // Loads the entry and starts its city. Answers why the entry runs nothing (the test is then
  // skipped, or failed for an entry that says nothing of why), empty once the city is started;
  // the commands, in the order of the entry, go to "passos".
  std::string iniciarEntrada(std::vector<std::string>& passos) {
    const Entrada& entrada = GetParam();
    ini.loadFromText(fb::readFile(entrada.arquivo));
    const std::string pendente = valor("Provedor", "Pendente");
    if (const std::string motivo = valor("Provedor", "NaoSeAplica"); !motivo.empty()) return "Não se aplica: " + motivo;
    for (const auto& s : ini.sections())
      if (!fb::iequals(s, "Provedor")) passos.push_back(s);
    if (passos.empty()) {
      EXPECT_FALSE(pendente.empty()) << entrada.arquivo << ": an entry without commands must say why (Pendente)";
      return "Pendente: " + pendente;
    }
    const std::string cidade = valor("Provedor", "Cidade");
    if (cidade.empty()) {
      ADD_FAILURE() << entrada.arquivo << ": Cidade";
      return "sem Cidade";
    }
    std::vector<std::string> pastas{entrada.pasta};
    for (const auto& p : fb::split(valor("Provedor", "Pastas"), ','))
      if (!fb::trim(p).empty()) pastas.push_back(fb::trim(p));
    iniciarProvedor(pastas, cidade);
    if (fb::iequals(valor("Provedor", "Ambiente"), "producao")) c.SetAmbiente(fb::nfse::akProducao);
  if (const std::string im = valor("Provedor", "InscricaoMunicipal"); !im.empty()) c.SetInscricaoMunicipal(im);
    return {};
  }

  // Runs one command, answering what the run raised (empty when nothing).
  std::string executarCapturando(const std::string& secao) {
    try {
      executarPasso(secao);
    } catch (const std::exception& ex) {
      return ex.what();
    }
    return {};
  }

  // Ends the test as the entry's "Pendente" says: without it every failure counts; with it the
  // failures are expected (the test skipped, listing them) and a run without any fails.
  void concluir(const std::vector<std::string>& falhas, bool erroDaTabela) {
    const std::string pendente = valor("Provedor", "Pendente");
    std::string resumo;
    for (const auto& f : falhas) resumo += "\n  " + f;
    if (pendente.empty() || erroDaTabela) {
      EXPECT_TRUE(falhas.empty()) << GetParam().arquivo << ":" << resumo;
      return;
    }
    if (falhas.empty()) FAIL() << GetParam().arquivo << ": every request passes now; take \"Pendente\" away";
    GTEST_SKIP() << "Falha esperada (" << pendente << "):" << resumo;
  }

  fb::IniFile ini;
  std::string gerado, assinado, protocolo;
};

class NFSePublicados : public EstradaPublicada {
 protected:
  // The failures of one command: its run, then each message of its root in the requests the
  // stand-in received meanwhile against the schema.
  std::vector<std::string> conferir(const std::string& secao) {
    const std::string esquema = valor(secao, "Esquema");
    const std::string raiz = valor(secao, "Mensagem", RaizPadrao(secao));
    if (esquema.empty() || raiz.empty()) {
      erroDaTabela = true;
      return {secao + ": a entrada não diz o Esquema e a Mensagem"};
    }
    if (!fs::is_regular_file(publicados.file(esquema))) {
      erroDaTabela = true;
      return {secao + ": esquema não encontrado: " + esquema};
    }
    // "Argumento": the message travels as the service operation's argument of that name, an element
    // of the message's type (its children are the message's): each is checked named as the message.
    const std::string argumento = valor(secao, "Argumento");
    const std::string procurado = argumento.empty() ? raiz : argumento;
    const std::size_t antes = requisicoes().size();
    const std::string excecao = executarCapturando(secao);
    std::vector<fb::xml::Document> mensagens;
    const auto recebidas = requisicoes();
    for (std::size_t i = antes; i < recebidas.size(); ++i) {
      const auto& r = recebidas[i];
      for (auto& d : authsim::messagesIn(r.corpo, procurado)) mensagens.push_back(std::move(d));
      for (const auto& [nome, v] : r.campos)
        for (auto& d : authsim::messagesIn(v, procurado)) mensagens.push_back(std::move(d));
      for (const auto& p : r.partes)
        if (!p.arquivo.empty())
          for (auto& d : authsim::messagesIn(p.conteudo, procurado)) mensagens.push_back(std::move(d));
    }
    if (!argumento.empty())
      for (auto& m : mensagens) m = authsim::asMessage(m.root(), raiz);
    if (mensagens.empty()) {
      std::string raizes;
      for (std::size_t i = antes; i < recebidas.size(); ++i) raizes += " " + (recebidas[i].raiz.empty() ? "?" : recebidas[i].raiz);
      return {secao + ": nenhuma requisição levou " + raiz + " (" + std::to_string(recebidas.size() - antes) +
              " recebidas:" + raizes + ")" + (excecao.empty() ? std::string() : "; exceção: " + excecao)};
    }
    std::vector<std::string> falhas;
    for (std::size_t i = 0; i < mensagens.size(); ++i) {
      // FISCO_PUBLICADOS_SAIDA=<folder>: each message checked is written there, to be looked at.
      if (const char* saida = std::getenv("FISCO_PUBLICADOS_SAIDA"); saida && *saida) {
        fs::create_directories(saida);
        fb::writeFileAtomic(fs::path(saida) / (GetParam().nome + "-" + secao + "-" + std::to_string(i + 1) + ".xml"),
                            mensagens[i].toString());
      }
      for (const auto& erro : publicados.errors(esquema, mensagens[i], 3))
        falhas.push_back(secao + " (" + esquema + "): " + erro);
    }
    // "Cabecalho" of [Provedor]: the published schema of the header each request carries; every
    // "cabecalho" of the command's requests is checked by it as sent, with the namespaces in scope
    // where it stands.
    if (const std::string cabecalho = valor("Provedor", "Cabecalho"); !cabecalho.empty())
      for (std::size_t i = antes; i < recebidas.size(); ++i) {
        const auto cabecalhos = authsim::messagesIn(recebidas[i].corpo, "cabecalho");
        if (cabecalhos.empty()) falhas.push_back(secao + ": uma requisição sem cabeçalho (" + recebidas[i].caminho + ")");
        for (const auto& doc : cabecalhos)
          for (const auto& erro : publicados.errors(cabecalho, doc, 3))
            falhas.push_back(secao + " (cabeçalho " + cabecalho + "): " + erro);
      }
    return falhas;
  }

  authsim::PublishedSchemas publicados{FISCO_SCHEMAS_DIR,
                                       authsim::publishedRepairsDir(fs::path(FISCO_SOURCE_DIR) / "tools/authority-sim/nfse")};
  bool erroDaTabela = false;
};

TEST_P(NFSePublicados, EveryRequestIsValidByThePublishedSchema) {
  std::vector<std::string> passos;
  if (const std::string motivo = iniciarEntrada(passos); !motivo.empty()) GTEST_SKIP() << motivo;
  std::vector<std::string> falhas;
  for (const auto& passo : passos)
    for (auto& f : conferir(passo)) falhas.push_back(std::move(f));
  concluir(falhas, erroDaTabela);
}

INSTANTIATE_TEST_SUITE_P(Provedores, NFSePublicados, ::testing::ValuesIn(Entradas()),
                         [](const ::testing::TestParamInfo<Entrada>& i) { return i.param.nome; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(NFSePublicados);

}  // namespace publicadossim

namespace publicadossim {

// The operations of a published service description (SOAP 1.1 bindings), each by its service and
// name ("<service>/<operation>": the descriptions of one provider may all call their operation
// alike, "Execute"; a binding no service names goes by its own name): the SOAPAction
// and the body element a request of the operation carries. Document style: the element of its
// part; RPC style: the operation's name in the namespace of its soap:body, with one unqualified
// child per part, in order.
struct OperacaoWsdl {
  std::string acao, elemento, namespaceUri;
  bool rpc = false;
  std::vector<std::string> partes;
};

std::map<std::string, OperacaoWsdl> OperacoesWsdl(const fs::path& arquivo) {
  constexpr const char* kWsdl = "http://schemas.xmlsoap.org/wsdl/";
  constexpr const char* kSoap = "http://schemas.xmlsoap.org/wsdl/soap/";
  const auto doc = fb::xml::Document::parseFile(arquivo);
  const auto raiz = doc.root();
  auto filhos = [&](const fb::xml::Node& n, const char* nome, const char* ns) {
    std::vector<fb::xml::Node> r;
    for (const auto& f : n.childElements())
      if (f.matches(nome, ns)) r.push_back(f);
    return r;
  };
  auto local = [](const std::string& qname) {
    const auto p = qname.find(':');
    return p == std::string::npos ? qname : qname.substr(p + 1);
  };
  // A QName's namespace, by the prefixes in scope where it is written.
  auto namespaceDe = [](const fb::xml::Node& n, const std::string& qname) {
    const auto p = qname.find(':');
    const std::string prefixo = p == std::string::npos ? std::string() : qname.substr(0, p);
    for (const auto& [pre, uri] : n.namespacesInScope())
      if (pre == prefixo) return uri;
    return std::string();
  };
  std::map<std::string, fb::xml::Node> mensagens;
  for (const auto& m : filhos(raiz, "message", kWsdl)) mensagens[m.attribute("name").value_or("")] = m;
  std::map<std::string, std::string> entradas;  // portType/operation -> input message
  for (const auto& pt : filhos(raiz, "portType", kWsdl))
    for (const auto& op : filhos(pt, "operation", kWsdl))
      for (const auto& in : filhos(op, "input", kWsdl))
        entradas[pt.attribute("name").value_or("") + "/" + op.attribute("name").value_or("")] =
            local(in.attribute("message").value_or(""));
  std::map<std::string, std::string> servicos;  // binding -> the service whose port uses it
  for (const auto& sv : filhos(raiz, "service", kWsdl))
    for (const auto& pt : filhos(sv, "port", kWsdl))
      servicos.emplace(local(pt.attribute("binding").value_or("")), sv.attribute("name").value_or(""));
  std::map<std::string, OperacaoWsdl> r;
  for (const auto& b : filhos(raiz, "binding", kWsdl)) {
    const auto sb = filhos(b, "binding", kSoap);
    if (sb.empty()) continue;  // SOAP 1.2 and HTTP bindings
    const std::string estilo = sb.front().attribute("style").value_or("document");
    const std::string tipo = local(b.attribute("type").value_or(""));
    const std::string nomeBinding = b.attribute("name").value_or("");
    const std::string servico = servicos.count(nomeBinding) ? servicos.at(nomeBinding) : nomeBinding;
    for (const auto& op : filhos(b, "operation", kWsdl)) {
      OperacaoWsdl o;
      const std::string nome = op.attribute("name").value_or("");
      const auto so = filhos(op, "operation", kSoap);
      if (!so.empty()) o.acao = so.front().attribute("soapAction").value_or("");
      o.rpc = (so.empty() ? estilo : so.front().attribute("style").value_or(estilo)) == "rpc";
      const auto m = mensagens.find(entradas[tipo + "/" + nome]);
      if (m == mensagens.end()) continue;
      const auto partes = filhos(m->second, "part", kWsdl);
      if (o.rpc) {
        o.elemento = nome;
        for (const auto& in : filhos(op, "input", kWsdl))
          for (const auto& corpo : filhos(in, "body", kSoap)) o.namespaceUri = corpo.attribute("namespace").value_or("");
        for (const auto& p : partes) o.partes.push_back(p.attribute("name").value_or(""));
      } else if (!partes.empty()) {
        const std::string el = partes.front().attribute("element").value_or("");
        o.elemento = local(el);
        o.namespaceUri = namespaceDe(partes.front(), el);
      }
      r.emplace(servico + "/" + nome, std::move(o));
    }
  }
  return r;
}

// The key of an entry's "Operacao": the whole "<service>/<operation>", or an operation's name that
// one service alone has; empty when none (or several) match.
std::string ChaveOperacao(const std::map<std::string, OperacaoWsdl>& ops, const std::string& operacao) {
  if (ops.count(operacao)) return operacao;
  std::string achada;
  for (const auto& [chave, o] : ops)
    if (fb::endsWith(chave, "/" + operacao)) {
      if (!achada.empty()) return {};
      achada = chave;
    }
  return achada;
}

// Each service-only provider's requests on the user's road against the service description its city
// published: one test per entry, tests/nfse/provedores/<collection>/wsdl*.ini. "[Provedor]" names
// the city, what is generated (as the published-schema entries do) and the description(s) in
// "Wsdl" (paths relative to ../shared/schemas, comma-separated); each command's section names the
// "Operacao" it calls. Every request the stand-in receives while the command runs must be an
// operation of the description, its SOAPAction, body element and namespace (and, for RPC, its parts)
// as published, and one of them the command's operation.
class NFSeServicosPublicados : public EstradaPublicada {
 protected:
  std::vector<std::string> conferir(const std::string& secao, const std::map<std::string, OperacaoWsdl>& ops) {
    const std::string operacao = ChaveOperacao(ops, valor(secao, "Operacao"));
    if (operacao.empty()) {
      erroDaTabela = true;
      return {secao + ": a descrição não tem a operação \"" + valor(secao, "Operacao") +
              "\" (ou mais de um serviço a tem: dê \"<serviço>/<operação>\")"};
    }
    const std::size_t antes = requisicoes().size();
    const std::string excecao = executarCapturando(secao);
    const auto recebidas = requisicoes();
    std::vector<std::string> falhas;
    bool chamou = false;
    for (std::size_t i = antes; i < recebidas.size(); ++i) {
      const auto& r = recebidas[i];
      fb::xml::Node el;
      std::optional<fb::xml::Document> env;
      try {
        env = fb::xml::Document::parse(r.corpo);
        for (const auto& b : env->root().childElements())
          if (b.localName() == "Body" && !b.childElements().empty()) el = b.childElements().front();
      } catch (const std::exception&) {
      }
      if (!el) {
        falhas.push_back(secao + ": uma requisição sem envelope SOAP com corpo (" + r.caminho + ")");
        continue;
      }
      const std::string visto = "{" + el.namespaceUri() + "}" + el.localName() + " ação \"" + r.acao + "\"";
      std::string achada;
      std::string diferenca = "nenhuma operação da descrição tem o elemento " + visto;
      for (const auto& [nome, o] : ops) {
        if (o.elemento != el.localName() || o.namespaceUri != el.namespaceUri()) continue;
        diferenca.clear();
        if (o.acao != r.acao) diferenca = nome + ": ação \"" + r.acao + "\", publicada \"" + o.acao + "\"";
        if (o.rpc) {
          std::vector<std::string> partes;
          for (const auto& f : el.childElements()) {
            partes.push_back(f.localName());
            if (!f.namespaceUri().empty()) diferenca += "; " + nome + ": parte " + f.localName() + " qualificada";
          }
          if (partes != o.partes)
            diferenca += "; " + nome + ": partes " + fb::join(partes, ",") + ", publicadas " + fb::join(o.partes, ",");
        }
        if (diferenca.empty()) {
          achada = nome;
          break;
        }
      }
      if (achada.empty()) falhas.push_back(secao + ": " + diferenca);
      chamou = chamou || achada == operacao;
    }
    if (!chamou && falhas.empty())
      falhas.push_back(secao + ": nenhuma requisição chamou " + operacao + " (" + std::to_string(recebidas.size() - antes) +
                       " recebidas)" + (excecao.empty() ? std::string() : "; exceção: " + excecao));
    return falhas;
  }
  bool erroDaTabela = false;
};

TEST_P(NFSeServicosPublicados, EveryRequestCallsAnOperationAsPublished) {
  std::vector<std::string> passos;
  if (const std::string motivo = iniciarEntrada(passos); !motivo.empty()) GTEST_SKIP() << motivo;
  std::map<std::string, OperacaoWsdl> ops;
  for (const auto& w : fb::split(valor("Provedor", "Wsdl"), ','))
    if (!fb::trim(w).empty()) ops.merge(OperacoesWsdl(fs::path(FISCO_SCHEMAS_DIR) / fb::trim(w)));
  ASSERT_FALSE(ops.empty()) << GetParam().arquivo << ": Wsdl";
  std::vector<std::string> falhas;
  for (const auto& passo : passos)
    for (auto& f : conferir(passo, ops)) falhas.push_back(std::move(f));
  concluir(falhas, erroDaTabela);
}

INSTANTIATE_TEST_SUITE_P(Provedores, NFSeServicosPublicados, ::testing::ValuesIn(Entradas("wsdl")),
                         [](const ::testing::TestParamInfo<Entrada>& i) { return i.param.nome; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(NFSeServicosPublicados);

}  // namespace publicadossim

namespace publicadossim {

// The cells of each row of the table under the header that holds these column names (without
// regard to case), by column name; the lines that follow the header and its rule.
std::vector<std::map<std::string, std::string>> TabelaMarkdown(const std::string& texto,
                                                               const std::vector<std::string>& colunas) {
  auto celulas = [](const std::string& linha) {
    std::vector<std::string> r;
    for (const auto& c : fb::split(fb::trim(linha), '|')) r.push_back(fb::trim(c));
    if (!r.empty()) r.erase(r.begin());
    if (!r.empty()) r.pop_back();
    return r;
  };
  std::vector<std::map<std::string, std::string>> linhas;
  const std::vector<std::string> todas = fb::split(texto, '\n');
  for (std::size_t i = 0; i < todas.size(); ++i) {
    const std::vector<std::string> cabecalho = celulas(todas[i]);
    const bool achou = std::all_of(colunas.begin(), colunas.end(), [&](const std::string& c) {
      return std::any_of(cabecalho.begin(), cabecalho.end(), [&](const std::string& h) { return fb::iequals(h, c); });
    });
    if (!fb::startsWith(fb::trim(todas[i]), "|") || !achou) continue;
    for (std::size_t j = i + 2; j < todas.size() && fb::startsWith(fb::trim(todas[j]), "|"); ++j) {
      const std::vector<std::string> v = celulas(todas[j]);
      std::map<std::string, std::string> linha;
      for (std::size_t k = 0; k < cabecalho.size() && k < v.size(); ++k) linha[fb::lower(cabecalho[k])] = v[k];
      linhas.push_back(std::move(linha));
    }
    break;
  }
  return linhas;
}

// The providers' table of docs/nfse-providers.md says of each provider what its entries say: "yes"
// where one of them is checked, "no" where every one is still pending; it names registered
// collections only, and every provider folder of the published schemas has its row.
TEST(NFSePublicadosTabela, TheProvidersTableSaysWhatTheEntriesCheck) {
  fb::nfse::RegistrarColecoesNFSe();
  const auto linhas = TabelaMarkdown(fb::readFile(fs::path(FISCO_SOURCE_DIR) / "docs/nfse-providers.md"),
                                     {"provider", "checked by the table test"});
  ASSERT_FALSE(linhas.empty()) << "the table of the providers and what they published";
  std::map<std::string, std::string> marcado;
  for (const auto& l : linhas) {
    const std::string provedor = l.at("provider");
    EXPECT_TRUE(fb::nfse::CollectionFactory().Registrada(provedor)) << provedor;
    EXPECT_TRUE(marcado.emplace(provedor, l.at("checked by the table test")).second) << provedor << " twice";
  }
  std::map<std::string, bool> conferido;
  for (const auto& e : Entradas()) {
    fb::IniFile ini;
    ini.loadFromText(fb::readFile(e.arquivo));
    const bool checado = ini.readString("Provedor", "Pendente").empty() && ini.readString("Provedor", "NaoSeAplica").empty();
    conferido[e.pasta] = conferido[e.pasta] || checado;
  }
  for (const auto& [pasta, sim] : conferido) {
    SCOPED_TRACE(pasta);
    ASSERT_TRUE(marcado.count(pasta)) << "no row";
    EXPECT_TRUE(fb::startsWith(marcado.at(pasta), sim ? "yes" : "no")) << marcado.at(pasta);
  }
  std::error_code ec;
  for (const auto& d : fs::directory_iterator(fs::path(FISCO_SCHEMAS_DIR) / "nfse-provedores", ec))
    if (d.is_directory()) {
      EXPECT_TRUE(marcado.count(d.path().filename().string())) << d.path().filename() << " has no row";
    }
}

}  // namespace publicadossim
