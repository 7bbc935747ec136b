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
// Where a city published a service description ("Wsdl"), each request's whole SOAP body is judged
// by it too: its body element must be an operation of the descriptions, its parts as published.
// The exceptions an entry grants stand in [Provedor], each with its reason: a request calling an
// operation no published description offers ("SemOperacao.<element>"), one in a namespace the
// city did not publish ("OutroNamespace.<namespace>"), and what the descriptions leave unchecked
// for want of the schema of an operation's content ("ConteudoNaoPublicado"); the test prints those
// it honoured and fails on one that no request needed.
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
#include <iostream>
#include <map>
#include <optional>
#include <set>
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
#include "tools/authority-sim/PublishedServices.h"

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
    for (const auto& [chave, motivo] : ini.sectionValues("Provedor"))
      if (fb::istartsWith(chave, kSemOperacao) || fb::istartsWith(chave, kOutroNamespace) ||
          fb::iequals(chave, kConteudoNaoPublicado))
        excecoes[chave] = {motivo, {}};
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
  // failures are expected (the test skipped, listing them) and a run without any fails. The
  // envelope's exceptions the run honoured are printed; one it never needed is a failure.
  void concluir(std::vector<std::string> falhas, bool erroDaTabela) {
    const std::string pendente = valor("Provedor", "Pendente");
    std::string honradas;
    for (const auto& [chave, e] : excecoes) {
      if (e.usos.empty()) {
        falhas.push_back(chave + ": no request needed this exception; take it away");
        continue;
      }
      honradas += "\n  " + chave + " (" + e.motivo + "):";
      for (const auto& u : e.usos) honradas += "\n    " + u;
    }
    if (!honradas.empty()) std::cout << "Exceções honradas:" << honradas << std::endl;
    std::string resumo;
    for (const auto& f : falhas) resumo += "\n  " + f;
    if (pendente.empty() || erroDaTabela) {
      EXPECT_TRUE(falhas.empty()) << GetParam().arquivo << ":" << resumo;
      return;
    }
    if (falhas.empty()) FAIL() << GetParam().arquivo << ": every request passes now; take \"Pendente\" away";
    GTEST_SKIP() << "Falha esperada (" << pendente << "):" << resumo;
  }

  // The exceptions of [Provedor] to the envelope check (see the file's head), by key as written:
  // the reason, and what each covered in this run.
  static constexpr const char* kSemOperacao = "SemOperacao.";
  static constexpr const char* kOutroNamespace = "OutroNamespace.";
  static constexpr const char* kConteudoNaoPublicado = "ConteudoNaoPublicado";
  struct Excecao {
    std::string motivo;
    std::set<std::string> usos;
  };
  std::map<std::string, Excecao> excecoes;
  // Records a use of the exception `chave` (any case) when the entry grants it.
  bool honrar(const std::string& chave, const std::string& uso) {
    for (auto& [k, e] : excecoes)
      if (fb::iequals(k, chave)) {
        e.usos.insert(uso);
        return true;
      }
    return false;
  }

  // The service descriptions the entry names ("Wsdl", relative to the schema folder, separated by
  // commas); none when it names none.
  std::vector<std::shared_ptr<const authsim::PublishedService>> descricoes() {
    std::vector<std::shared_ptr<const authsim::PublishedService>> r;
    for (const auto& w : fb::split(valor("Provedor", "Wsdl"), ','))
      if (!fb::trim(w).empty()) r.push_back(authsim::PublishedService::load(publicados.file(fb::trim(w))));
    return r;
  }

  // The SOAP action of a request: its SOAPAction header, or the action of its SOAP 1.2 type.
  static std::string acaoDe(const authsim::NfseRequisicao& r) {
    if (!r.acao.empty()) return r.acao;
    const auto ct = r.cabecalhos.find("content-type");
    if (ct == r.cabecalhos.end()) return {};
    const auto p = ct->second.find("action=");
    if (p == std::string::npos) return {};
    std::string a = ct->second.substr(p + 7);
    a = a.substr(0, a.find(';'));
    return fb::replaceAll(fb::trim(a), "\"", "");
  }

  // The faults of a request's SOAP body against the descriptions; a header one of its parts
  // carries is validated, besides, by the published file of the entry's that declares it, where
  // one does. `operacao` gets the operation it called.
  std::vector<std::string> envelope(const std::string& secao, const authsim::NfseRequisicao& r,
                                    const std::vector<std::shared_ptr<const authsim::PublishedService>>& ds,
                                    std::string* operacao = nullptr) {
    std::vector<std::string> falhas;
    const authsim::EnvelopeVerdict v = authsim::checkEnvelope(ds, r.corpo, acaoDe(r));
    if (!v.soap) return {secao + ": uma requisição sem envelope SOAP com corpo (" + r.caminho + ")"};
    if (operacao) *operacao = v.operationKey;
    const std::string elemento = "{" + v.elementNs + "}" + v.element;
    if (v.noOperation && v.undescribed && honrar(kSemOperacao + v.element, secao + ": " + elemento)) return {};
    if (v.noOperation && !v.undescribed && honrar(kOutroNamespace + v.elementNs, secao + ": " + elemento)) return {};
    for (const auto& e : v.errors) falhas.push_back(secao + " (envelope): " + e);
    // What the descriptions could not check stands as an exception of the entry, or fails.
    for (const auto& n : v.notes)
      if (!honrar(kConteudoNaoPublicado, secao + ": " + n))
        falhas.push_back(secao + " (envelope): " + n + " [the entry grants no \"" + kConteudoNaoPublicado + "\"]");
    // Where the header is looked for: the section's file, the entry's other files, then their
    // folders; the first that declares it checks it.
    std::vector<std::string> onde;
    auto juntar = [&](const std::string& p) {
      if (!p.empty() && std::find(onde.begin(), onde.end(), p) == onde.end()) onde.push_back(p);
    };
    juntar(valor(secao, "Esquema"));
    for (const auto& s : ini.sections()) juntar(valor(s, "Esquema"));
    for (const auto& s : ini.sections())
      if (const std::string e = valor(s, "Esquema"); !e.empty()) juntar(fs::path(e).parent_path().generic_string());
    for (const auto& doc : v.headers)
      if (const std::string erro = publicados.firstErrorIfDeclared(onde, doc); !erro.empty())
        falhas.push_back(secao + " (cabeçalho " + doc.root().localName() + "): " + erro);
    return falhas;
  }

  fb::IniFile ini;
  std::string gerado, assinado, protocolo;
  authsim::PublishedSchemas publicados = nfseprovedor::Publicados();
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
    // "OperacaoNet" of [Provedor]: the message travels as the operation element of a .NET service,
    // in its namespace, the parameters it reads as XML nodes wrapping the message's elements: each
    // is checked as the message it stands for (authsim::unwrappedMessage).
    if (valor("Provedor", "OperacaoNet") == "1")
      for (auto& m : mensagens) m = authsim::unwrappedMessage(m.root());
    if (mensagens.empty()) {
      std::string raizes;
      for (std::size_t i = antes; i < recebidas.size(); ++i) raizes += " " + (recebidas[i].raiz.empty() ? "?" : recebidas[i].raiz);
      return {secao + ": nenhuma requisição levou " + raiz + " (" + std::to_string(recebidas.size() - antes) +
              " recebidas:" + raizes + ")" + (excecao.empty() ? std::string() : "; exceção: " + excecao)};
    }
    std::vector<std::string> falhas;
    // "Wsdl": the whole SOAP body of each request, by the description the city published.
    if (const auto ds = descricoes(); !ds.empty())
      for (std::size_t i = antes; i < recebidas.size(); ++i)
        for (auto& f : envelope(secao, recebidas[i], ds)) falhas.push_back(std::move(f));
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

// The key of an entry's "Operacao": the whole "<service>/<operation>", or an operation's name that
// one service alone has; empty when none (or several) match.
std::string ChaveOperacao(const std::set<std::string>& ops, const std::string& operacao) {
  if (ops.count(operacao)) return operacao;
  std::string achada;
  for (const auto& chave : ops)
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
// "Operacao" it calls. Every request the stand-in receives while the command runs must call an
// operation of the descriptions with its SOAPAction and its whole SOAP body as published
// (authsim::checkEnvelope), and one of them the command's operation.
class NFSeServicosPublicados : public EstradaPublicada {
 protected:
  std::vector<std::string> conferir(const std::string& secao,
                                    const std::vector<std::shared_ptr<const authsim::PublishedService>>& ds) {
    std::set<std::string> ops;
    for (const auto& d : ds)
      for (const auto& o : d->operations()) ops.insert(o.key);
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
      std::string chamada;
      for (auto& f : envelope(secao, recebidas[i], ds, &chamada)) falhas.push_back(std::move(f));
      chamou = chamou || chamada == operacao;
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
  const auto ds = descricoes();
  ASSERT_FALSE(ds.empty()) << GetParam().arquivo << ": Wsdl";
  std::vector<std::string> falhas;
  for (const auto& passo : passos)
    for (auto& f : conferir(passo, ds)) falhas.push_back(std::move(f));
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

// The table's "SOAP envelope" column says of each provider what its entries do with the service
// descriptions: "yes" where an entry checks its requests against one with nothing pending,
// "pending" where every such entry is still pending, "no" where none names a description; and
// every provider folder with a published description names it in an entry that checks it, or says
// in its row why not.
TEST(NFSePublicadosTabela, TheEnvelopeColumnSaysWhatTheEntriesCheck) {
  fb::nfse::RegistrarColecoesNFSe();
  const auto linhas = TabelaMarkdown(fb::readFile(fs::path(FISCO_SOURCE_DIR) / "docs/nfse-providers.md"),
                                     {"provider", "soap envelope"});
  ASSERT_FALSE(linhas.empty()) << "the providers' table has no \"SOAP envelope\" column";
  std::map<std::string, std::string> marcado;
  for (const auto& l : linhas) marcado[l.at("provider")] = l.at("soap envelope");
  std::map<std::string, std::string> esperado;  // folder -> "yes", "pending"
  std::vector<Entrada> todas = Entradas();
  for (const auto& e : Entradas("wsdl")) todas.push_back(e);
  for (const auto& e : todas) {
    fb::IniFile ini;
    ini.loadFromText(fb::readFile(e.arquivo));
    if (ini.readString("Provedor", "Wsdl").empty() || !ini.readString("Provedor", "NaoSeAplica").empty()) continue;
    const bool pendente = !ini.readString("Provedor", "Pendente").empty();
    std::string& v = esperado[e.pasta];
    if (!pendente) v = "yes";
    else if (v.empty()) v = "pending";
  }
  for (const auto& [provedor, valor] : marcado) {
    SCOPED_TRACE(provedor);
    const std::string quer = esperado.count(provedor) ? esperado.at(provedor) : "no";
    EXPECT_TRUE(fb::startsWith(valor, quer)) << valor << " (the entries say " << quer << ")";
  }
  std::error_code ec;
  for (const auto& d : fs::recursive_directory_iterator(fs::path(FISCO_SCHEMAS_DIR) / "nfse-provedores", ec)) {
    if (!d.is_regular_file() || !fb::iequals(d.path().extension().string(), ".wsdl")) continue;
    const std::string provedor = fs::relative(d.path(), fs::path(FISCO_SCHEMAS_DIR) / "nfse-provedores").begin()->string();
    if (esperado.count(provedor)) continue;
    SCOPED_TRACE(provedor);
    ASSERT_TRUE(marcado.count(provedor));
    EXPECT_TRUE(fb::startsWith(marcado.at(provedor), "no:")) << "a provider with a published description that no entry names "
                                                               << "says why in its row (\"no: ...\")";
  }
}

}  // namespace publicadossim
