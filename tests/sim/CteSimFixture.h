// A client of the stand-in's CT-e services that speaks as the CT-e component does: layout 3.00
// requests signed through the outside-server layer, sent over TLS with the company's certificate.
#pragma once

#include <string>

#include "tests/sim/CTeRequests.h"
#include "tests/sim/SimFixture.h"

namespace ctesim {

// Half an hour after the dhEmi that cte() writes, so events come after the issue of their CT-e.
// The EPEC detail uses it as its dhEmi too.
inline const std::string kDh = "2024-01-15T11:00:00-03:00";
inline const std::string kJust = "Cancelamento por erro de digitacao";

}  // namespace ctesim

// Each operation has a helper that fills its template, signs it where the message needs a
// signature, and hands it to callCte, which alone talks to the service. The helpers return the
// answer's XML without checking its status, so a test asserts on the cStat itself, for rejections
// as for authorisations.
class CteSimTest : public SimTest {
 protected:
  using EKarstError = fb::platform::EKarstError;

  // The base goes first, because sim is dereferenced right after it to find the folder of the
  // server addresses.
  void SetUp() override {
    SimTest::SetUp();
    cteServers = fb::IniFile(sim->serversDir() / "cteServidoresHom.ini");
  }

  // urlKey is the entry of the address file and service the name in the WSDL namespace; they
  // differ in case, as CTeConsulta and CteConsulta. result names the element of the reply that
  // holds the answer, and retName the answer's own root.
  std::string callCte(const std::string& urlKey, const std::string& soap, const std::string& body, const std::string& service,
                      const std::string& operation, const std::string& result, const std::string& retName) {
    // The header says state 35 and version 3.00 for each call, the old cancellation included,
    // whose message carries 1.04.
    std::string env = fb::formatMessage(soap, "35", "3.00", body);
    std::string reply =
        karst.ChamarServico(cteServers.readString("SP", urlKey), env, cterequests::C + "/wsdl/" + service + "/" + operation, result, "");
    return nferequests::extrair(utils, reply, retName);
  }
  // Takes the first Id in the text as the one to sign, so the element to be signed must be the
  // first to have one; the 4 skips the characters of Id=" itself.
  std::string assinar(const std::string& doc, const std::string& element) {
    std::string id = doc.substr(doc.find("Id=\"") + 4);
    id = id.substr(0, id.find('"'));
    // This setting stays in the signer between calls, so it is set anew before each signature; a
    // leftover infCte would be wrong for an event.
    karst.SignerSettings().ElementoAssinar = element;
    return nferequests::limparAssinatura(karst.AssinarXml(utils.PrepararXml(doc), id));
  }
  // AssinarCT for one CT-e: its infCte into the signing template.
  std::string assinarCte(const std::string& cte) {
    // The 9 is the length of the closing tag, which keeps it in the cut. The search is
    // case-sensitive, so infCTeNorm inside does not match.
    auto a = cte.find("<infCte"), b = cte.find("</infCte>") + 9;
    return assinar(fb::formatMessage(cterequests::kAssinarCT, cte.substr(a, b - a), ""), "infCte");
  }
  std::string enviar(const std::string& lote, const std::string& signedCtes) {
    return callCte("CTeRecepcao", cterequests::kEnviarSoap, fb::formatMessage(cterequests::kEnviCTe, lote, signedCtes), "CteRecepcao",
                   "cteRecepcaoLote", "cteRecepcaoLoteResult", "retEnviCte");
  }
  std::string consultarRecibo(const std::string& nRec) {
    return callCte("CTeRetRecepcao", cterequests::kConsultaReciboSoap, fb::formatMessage(cterequests::kConsultaRecibo, "2", nRec),
                   "CteRetRecepcao", "cteRetRecepcao", "cteRetRecepcaoResult", "retConsReciCTe");
  }
  std::string consultarSituacao(const std::string& key) {
    return callCte("CTeConsulta", cterequests::kConsultaSoap, fb::formatMessage(cterequests::kConsultaSituacao, "2", key),
                   "CteConsulta", "cteConsultaCT", "cteConsultaCTResult", "retConsSitCTe");
  }
  // The synchronous send packs the CT-e (GZip, then Base64) and takes the reply as it comes.
  std::string enviarSinc(const std::string& signedCte) {
    // There is no lot around the CT-e, and the result element is cteRecepcaoResult, without the
    // Sinc of the operation's name.
    return callCte("CTeRecepcaoSinc", cterequests::kEnviarSincSoap, utils.CompactarBase64(signedCte), "CteRecepcaoSinc",
                   "cteRecepcaoSinc", "cteRecepcaoResult", "retCTe");
  }
  std::string assinarEvento(const std::string& tp, const std::string& key, int seq, const std::string& detail,
                            const std::string& id = {}) {
    // The Id is ID, type, key and the sequence in two digits: type 110111 and sequence 1 end in
    // "01", while nSeqEvento stays "1". A given id replaces only the attribute, so a test can make
    // it disagree with the fields.
    std::string inf = fb::formatMessage(cterequests::kEvento, id.empty() ? "ID" + tp + key + fb::padLeft(std::to_string(seq), 2, '0') : id,
                                        "35", "2", testpki::kCnpjEmpresa, key, ctesim::kDh, tp, std::to_string(seq), "3.00", detail);
    return assinar(fb::formatMessage(cterequests::kAssinarEvento, "3.00", inf, ""), "infEvento");
  }
  std::string enviarEvento(const std::string& signedEvent) {
    return callCte("CTeRecepcaoEvento", cterequests::kEventoSoap, signedEvent, "CteRecepcaoEvento", "cteRecepcaoEvento",
                   "cteRecepcaoEventoResult", "retEventoCTe");
  }
  // Signs and sends in one go; call the two halves apart when the signed event is needed
  // afterwards, as for proc.
  std::string evento(const std::string& tp, const std::string& key, int seq, const std::string& detail) {
    return enviarEvento(assinarEvento(tp, key, seq, detail));
  }
  std::string cce(const std::string& key, int seq) {
    return evento("110110", key, seq, fb::formatMessage(cterequests::kDetCCe, "ide", "natOp", "PRESTACAO DE SERVICO"));
  }
  std::string cancelar(const std::string& key, int seq, const std::string& nProt) {
    return evento("110111", key, seq, fb::formatMessage(cterequests::kDetCancelamento, nProt, ctesim::kJust));
  }
  std::string epecDetail() {
    // The values are those of cte(): its tax, price and cargo, its route from SP to RJ, and its
    // sender's CNPJ and IE as the taker's.
    return fb::formatMessage(cterequests::kDetEpec, "Falha de comunicacao com a SEFAZ", "60.00", "500.00", "10000.00", "4", "SP",
                             "<CNPJ>98765432000198</CNPJ>", "987654321098", "01", "SP", "RJ", "0", ctesim::kDh);
  }
  std::string assinarInutilizacao(long long ini, long long fin) {
    // For 10 to 12 the Id ends in 000000010000000012.
    std::string id = "ID35" + std::string(testpki::kCnpjEmpresa) + "57" + "001" + nfesample::pad(ini, 9) + nfesample::pad(fin, 9);
    std::string inf = fb::formatMessage(cterequests::kInfInut, id, "2", "35", "24", testpki::kCnpjEmpresa, "57", "1",
                                        std::to_string(ini), std::to_string(fin), "Numeracao pulada por falha no sistema");
    return assinar(fb::formatMessage(cterequests::kAssinarInutilizacao, inf, ""), "infInut");
  }
  std::string inutilizar(const std::string& signedInut) {
    return callCte("CTeInutilizacao", cterequests::kInutilizarSoap, signedInut, "CteInutilizacao", "cteInutilizacaoCT",
                   "cteInutilizacaoCTResult", "retInutCTe");
  }
  std::string cancelarAntigo(const std::string& key, const std::string& nProt) {
    std::string inf = fb::formatMessage(cterequests::kInfCanc, "ID" + key, "2", key, nProt, ctesim::kJust);
    return callCte("CTeCancelamento", cterequests::kCancelarSoap, assinar(fb::formatMessage(cterequests::kAssinarCancelamento, inf, ""), "infCanc"),
                   "CteCancelamento", "cteCancelamentoCT", "cteCancelamentoCTResult", "retCancCTe");
  }
  // Send and query: the receipt answer.
  std::string autorizar(long long nCT, std::string* signedOut = nullptr) {
    // The CT-e's number serves as the lot's number too. The receipt number links the two calls.
    std::string signed_ = assinarCte(cterequests::cte(testpki::kCnpjEmpresa, nCT));
    if (signedOut) *signedOut = signed_;
    return consultarRecibo(tag(enviar(std::to_string(nCT), signed_), "nRec"));
  }
  std::string validate(const std::string& xml, const std::string& xsd) {
    try {
      utils.ValidarPorXsd(xml, cterequests::C, std::string(FISCO_SCHEMAS_DIR) + "/cte/PL_CTe_300a/" + xsd);
      // Empty text means valid; otherwise the validator's messages come back, so a failed
      // comparison shows them.
      return {};
    } catch (const EKarstError&) {
      return utils.ObterErrosValidacao();
    }
  }
  std::string proc(const std::string& root, const std::string& request, const std::string& answer) {
    // Both parts go in as they are, so neither may start with an XML declaration.
    return "<" + root + " xmlns=\"" + cterequests::C + "\" versao=\"3.00\">" + request + answer + "</" + root + ">";
  }

  fb::IniFile cteServers;
};
