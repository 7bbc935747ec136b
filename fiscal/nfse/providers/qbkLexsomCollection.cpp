/*
 * Adds six commands to the ABRASF 1.x rows and finds the request RPS of an NFS-e being printed
 * when its series cannot be relied on. ObterChaveRps first stores the note's taker document and
 * service value in the object. LerArquivoPonteiro and ObterRpsDoArquivoDeLog then match RPS
 * candidates by document, number and type, and use the stored pair to tell apart those that differ
 * only in series. The stored values belong to one note at a time, so the key must be obtained
 * again before the lookups of the next note.
 */
#include "fiscal/nfse/providers/qbkLexsomCollection.h"

#include <vector>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkMappingDataset.h"

namespace fb::nfse::lexsom {

namespace {

// The note calls the taker TomadorServico and the RPS calls it Tomador, hence two selections. The
// leading dot keeps each search under the node given, so another note or RPS of the same document
// is not read.
const char* const kTomadorNota =
    ".//*[local-name()=\"TomadorServico\"]/*[local-name()=\"IdentificacaoTomador\"]/*[local-name()=\"CpfCnpj\"]/*[local-name()=\"%s\"]";
const char* const kTomadorRps =
    ".//*[local-name()=\"Tomador\"]/*[local-name()=\"IdentificacaoTomador\"]/*[local-name()=\"CpfCnpj\"]/*[local-name()=\"%s\"]";
// One path serves both the note and the RPS, so the two values compared come from the same place
// in each.
const char* const kValorServicos =
    ".//*[local-name()=\"Servico\"]/*[local-name()=\"Valores\"]/*[local-name()=\"ValorServicos\"]";

// The text of the first node of the relative selection under aNo; empty when there is none.
std::string Texto(fb::engine::TqbkXPath& aDoc, const fb::xml::Node& aNo, const std::string& aXPath) {
  const fb::xml::Node n = aDoc.XPathContext().selectFirst(aXPath, aNo);
  return n ? n.text() : std::string();
}

// The taker's document under aNo by the selection with "%s" for Cnpj, else Cpf.
std::string Documento(fb::engine::TqbkXPath& aDoc, const fb::xml::Node& aNo, const char* aXPath) {
  std::string doc = Texto(aDoc, aNo, fb::formatMessage(aXPath, std::string("Cnpj")));
  // A Cpf is read only when Cnpj is absent or empty. With neither, the result is empty, and two
  // takers without a document compare as equal.
  if (doc.empty()) doc = Texto(aDoc, aNo, fb::formatMessage(aXPath, std::string("Cpf")));
  return doc;
}

}  // namespace

TqbkLinhasColecao LinhasLexsom() {
  return {
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaLexsom>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSLexsom>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeLexsom>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeLexsom>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeLexsom>(), true},
  };
}

void TqbkLexsomCollection::RegisterItems() {
  // The ABRASF rows go in first because the rows added next take over aliases those rows already
  // hold.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasLexsom());
}

// Two real control characters, unlike a marker written as a backslash and a letter.
std::string TqbkRetornaStringQuebraDeLinhaLexsom::RetornaQuebraDeLinhaPadrao() { return "\r\n"; }

void TqbkEnviarSincrono_ProxyNFSeLexsom::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeEnvioSincronoInexistente("Envio Síncrono de NFS-e não disponível para este padrão");
}

std::string TqbkCancelarNota_ProxyNFSeLexsom::ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) {
  std::string codigo;
  // An empty code counts as none given, and the component's own IBGE code is then used.
  LerParametroExtra(Parametros().GetValue("Extras"), "CodigoMunicipioIBGE", false, codigo);
  return codigo.empty() ? aComponente->ObterCodigoIBGE() : codigo;
}

// ---- GerarRegisterXml --------------------------------------------------------------------------------

void TqbkGerarRegisterXmlNFSeLexsom::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                   int aIndice, const std::string& aRpsLogEnvio) {
  // The taker and the value of the NFS-e being printed (not the reply's first one).
  documentoTomador_.clear();
  // Both fields are emptied first, so a note that cannot be selected does not inherit the previous
  // note's taker and value.
  valorServicos_.clear();
  // XPath positions start at 1: index 2 selects the second node of the note selection.
  if (aSelecao.SelectNode(fb::formatMessage(ComandoNodeNfse() + "[%d]", aIndice))) {
    const fb::xml::Node nota = aSelecao.GetNode();
    documentoTomador_ = Documento(aSelecao, nota, kTomadorNota);
    valorServicos_ = Texto(aSelecao, nota, kValorServicos);
  }
  // Runs last, so the note's taker and value are already stored for whatever lookup follows the
  // key.
  TqbkGerarRegisterXmlNFSeAbrasf::ObterChaveRps(aComponente, aSelecao, aIndice, aRpsLogEnvio);
}

bool TqbkGerarRegisterXmlNFSeLexsom::TomadorEValorConferem(fb::engine::TqbkXPath& aDoc, const fb::xml::Node& aRps) const {
  // Both comparisons are of text, not of numbers: "150.00" matches only "150.00".
  return Documento(aDoc, aRps, kTomadorRps) == documentoTomador_ && Texto(aDoc, aRps, kValorServicos) == valorServicos_;
}

bool TqbkGerarRegisterXmlNFSeLexsom::CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj,
                                                      const std::string& aNumero, const std::string&,
                                                      const std::string& aTipo) {
  // The candidate's own series stands for the key's: any series matches.
  for (const fb::xml::Node& ident : aNo.childElements())
    if (ident.localName() == "IdentificacaoRps") {
      // The series passed on is the candidate's own, so it is compared with itself: a key of
      // series "1" accepts a candidate of series "A" if the rest agrees. A candidate without a
      // Serie is refused, and only the first IdentificacaoRps directly under the node is
      // considered.
      const fb::xml::Node serie = ident.childElement("Serie");
      return serie && ChaveRpsConfere(aNo, aCnpj, aNumero, serie.text(), aTipo);
    }
  return false;
}

std::string TqbkGerarRegisterXmlNFSeLexsom::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj,
                                                                   const std::string& aNumero, const std::string& aSerie,
                                                                   const std::string& aTipo) {
  fb::engine::TqbkXPath& log = LogsLidos().Documento(aLog, ComandoSelecaoRpsChave());
  if (!log.SelectNodes(ComandoSelecaoRpsChave())) return {};
  const fb::xml::NodeList candidatos = log.GetNodeList();
  // The RPS of the key with the note's taker and value, else the first of the key.
  std::string primeiro;
  for (const fb::xml::Node& no : candidatos) {
    if (!CompararChaveRps(no, aCnpj, aNumero, aSerie, aTipo)) continue;
    // A full match ends the search at once. Suppose number 15 occurs with series A at 100.00 and
    // series B at 250.00: a note of 250.00 gets B, and a note that fits neither gets A, the first
    // kept.
    if (TomadorEValorConferem(log, no)) return no.xml(true);
    if (primeiro.empty()) primeiro = no.xml(true);
  }
  return primeiro;
}

std::string TqbkGerarRegisterXmlNFSeLexsom::LerArquivoPonteiro(const std::string& aCnpj, const std::string& aNumero,
                                                               const std::string& aSerie, const std::string& aTipo,
                                                               TqbkCustomNFSe* aComponente) {
  // Without a component the folder comes from the static current setting.
  const std::string pasta = aComponente ? aComponente->GetDiretorioXmlImpressao() : TqbkCustomNFSe::DiretorioXmlImpressaoAtual();
  // The key's parts as values (never a file-name pattern); the series any.
  const fb::engine::PartesChavePonteiro partes = {
      {aCnpj, 14, '0'}, {aNumero}, fb::engine::QualquerParteChave(), {aTipo}};
  for (const std::string& arquivo : fb::engine::ProcurarArquivosPonteiro(pasta, partes)) {
    // A pointer file holds the name of a request log; trimming drops a line break around it.
    const std::string nome = fb::trim(GetKarstUtils().LerArquivo(arquivo));
    const std::string* log = nome.empty() ? nullptr : LogsLidos().Texto(nome, GetKarstUtils());
    // An empty name or a log without text only skips this pointer, and the next file is tried.
    if (!log) continue;
    fb::engine::TqbkXPath& doc = LogsLidos().Documento(*log, ComandoSelecaoRpsChave());
    if (!doc.SelectNodes(ComandoSelecaoRpsChave())) continue;
    const fb::xml::NodeList candidatos = doc.GetNodeList();
    // Stricter than ObterRpsDoArquivoDeLog: taker and value must agree, with no fallback to the
    // first of the key. What is returned is the log's name, not the pointer file's.
    for (const fb::xml::Node& no : candidatos)
      if (CompararChaveRps(no, aCnpj, aNumero, aSerie, aTipo) && TomadorEValorConferem(doc, no)) return nome;
  }
  return {};
}

}  // namespace fb::nfse::lexsom
