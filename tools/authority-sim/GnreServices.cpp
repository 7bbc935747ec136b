/*
 * Answers two SOAP 1.2 services with XML built by string concatenation: a reception that stores
 * the lot in memory and hands out a receipt number, and a query that looks the number up and
 * reports the outcome. The outcome is settled at reception, from the scenario in force at that
 * moment; a query only counts down the "in process" answers still owed. handle() finds the
 * scenario, calls the method that the path names and wraps its result in the envelope. mutex_
 * guards both the lots and the receipt counter, and a lot stays in the map as long as the object
 * lives.
 */
#include "tools/authority-sim/GnreServices.h"

#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"

namespace authsim {

namespace {

constexpr const char* kGnre = "http://www.gnre.pe.gov.br";
constexpr const char* kSoap12Gnre = "http://www.w3.org/2003/05/soap-envelope";

// The prefix ns1 is declared only by the root elements that recepcao() and resultado() write, so
// this piece is valid only inside one of them.
std::string elGnre(const std::string& nome, const std::string& valor) { return "<ns1:" + nome + ">" + valor + "</ns1:" + nome + ">"; }

// The namespace of gnreRespostaMsg ends in the service's name, so the two services answer in
// different ones. The result goes in as it stands and must already be a complete element.
std::string envelope(const std::string& servico, const std::string& resultado) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" + std::string(kSoap12Gnre) +
         "\"><soap:Body><gnreRespostaMsg xmlns=\"http://www.gnre.pe.gov.br/webservice/" + servico + "\">" + resultado +
         "</gnreRespostaMsg></soap:Body></soap:Envelope>";
}

std::string agoraGnre() { return fb::formatDateTime("yyyy-mm-dd hh:nn:ss", fb::DateTime::now()); }

// The text of the first element with that local name (any prefix) in the message.
std::string texto(const std::string& xml, const std::string& nome) {
  // A depth-first search, held in a std::function because the lambda calls itself. An empty return
  // can mean that the element is absent or that it has no text; the callers can't tell these
  // apart.
  std::function<std::string(fb::xml::Node)> achar = [&](fb::xml::Node n) -> std::string {
    for (fb::xml::Node f : n.childElements()) {
      if (f.localName() == nome) return fb::trim(f.text());
      if (std::string t = achar(f); !t.empty()) return t;
    }
    return {};
  };
  fb::xml::Document doc = fb::xml::Document::parse(xml);
  if (doc.root().localName() == nome) return fb::trim(doc.root().text());
  return achar(doc.root());
}

}  // namespace

// Locked because a reception on another thread may be inserting a lot. The lock is also why the
// method is not const: mutex_ is not mutable.
std::size_t GnreServices::lotes() {
  std::lock_guard lock(mutex_);
  return lotes_.size();
}

HttpResponse GnreServices::handle(const HttpRequest& req, TlsHttpServer* server) {
  if (req.method != "POST") return {405, "text/plain; charset=utf-8", "Método não aceito"};
  ScenarioQuery q;
  q.servico = "gnre";
  q.header = req.header("x-cenario");
  if (req.path == "/gnre/GnreLoteRecepcao") q.secoes.push_back("gnre:recepcao");
  if (req.path == "/gnre/GnreResultadoLote") q.secoes.push_back("gnre:resultado");
  const Scenario sc = scenarios_.lookup(q);
  // Held back once the answer is made: the lot is received (or queried) all the same.
  AtrasoDaResposta delay{server, sc.atrasoMs};
  // A scenario's HTTP status comes before the service itself: the body is not read, no lot is
  // stored, no receipt number is used and no pending answer is counted down.
  if (sc.http) {
    log_("POST " + req.path + " -> HTTP " + std::to_string(sc.http) + " (cenário)");
    return {sc.http, "text/plain; charset=utf-8", ""};
  }
  try {
    // The result as the scenario may disguise it (enxerto=, prefixo=), then in its envelope.
    const auto resposta = [&](const std::string& servico, std::string mensagem) -> HttpResponse {
      // Done before the envelope is added, so the scenario's changes work on the result alone.
      graftMessage(sc, mensagem);
      return {200, "application/soap+xml; charset=utf-8", envelope(servico, mensagem)};
    };
    if (req.path == "/gnre/GnreLoteRecepcao") return resposta("GnreLoteRecepcao", recepcao(req.body, sc));
    if (req.path == "/gnre/GnreResultadoLote") return resposta("GnreResultadoLote", resultado(req.body));
  } catch (const std::exception& e) {
    // The reason goes to the log only; the client gets a fixed SOAP fault, whatever was thrown.
    log_("POST " + req.path + " -> falha: " + e.what());
    return {500, "application/soap+xml; charset=utf-8",
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" + std::string(kSoap12Gnre) +
                "\"><soap:Body><soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code><soap:Reason>"
                "<soap:Text xml:lang=\"pt-BR\">Mensagem GNRE não reconhecida</soap:Text></soap:Reason></soap:Fault>"
                "</soap:Body></soap:Envelope>"};
  }
  return {404, "text/plain; charset=utf-8", "Serviço GNRE não encontrado"};
}

std::string GnreServices::recepcao(const std::string& body, const Scenario& sc) {
  const std::string ambiente = texto(body, "ambiente").empty() ? "2" : texto(body, "ambiente");
  // A group that holds only other elements may yield no text, so the raw body is searched too. The
  // lot counts as empty only when the name occurs nowhere in it.
  if (texto(body, "TDadosGNRE").empty() && body.find("TDadosGNRE") == std::string::npos) {
    log_("GNRE recepção -> lote sem guias");
    return "<ns1:TRetLote_GNRE xmlns:ns1=\"" + std::string(kGnre) + "\">" + elGnre("ambiente", ambiente) +
           "<ns1:situacaoRecepcao>" + elGnre("codigo", "200") + elGnre("descricao", "Lote sem guias (TDadosGNRE)") +
           "</ns1:situacaoRecepcao></ns1:TRetLote_GNRE>";
  }
  if (sc.retorno == "inconsistente") {
    log_("GNRE recepção -> inconsistente (cenário)");
    return "<ns1:TRetLote_GNRE xmlns:ns1=\"" + std::string(kGnre) + "\">" + elGnre("ambiente", ambiente) +
           "<ns1:situacaoRecepcao>" + elGnre("codigo", "201") +
           elGnre("descricao", sc.motivo.empty() ? "Lote com inconsistência de dados" : sc.motivo) +
           "</ns1:situacaoRecepcao></ns1:TRetLote_GNRE>";
  }
  std::string numero;
  {
    // The number and the entry are made under one lock, so two lots can't share a receipt. The
    // first receipt is 1000000000. Both values are copied from the scenario here, and later
    // queries don't consult it for them.
    std::lock_guard lock(mutex_);
    numero = std::to_string(proximo_++);
    lotes_[numero] = {sc.processando, sc.resultado == "rejeitado"};
  }
  log_("GNRE recepção -> recibo " + numero);
  return "<ns1:TRetLote_GNRE xmlns:ns1=\"" + std::string(kGnre) + "\">" + elGnre("ambiente", ambiente) +
         "<ns1:situacaoRecepcao>" + elGnre("codigo", "100") + elGnre("descricao", "Lote recebido com Sucesso") +
         "</ns1:situacaoRecepcao><ns1:recibo>" + elGnre("numero", numero) + elGnre("dataHoraRecibo", agoraGnre()) +
         elGnre("tempoEstimadoProc", "1") + "</ns1:recibo></ns1:TRetLote_GNRE>";
}

std::string GnreServices::resultado(const std::string& body) {
  const std::string numero = texto(body, "numeroRecibo");
  const std::string ambiente = texto(body, "ambiente").empty() ? "2" : texto(body, "ambiente");
  auto ret = [&](const std::string& codigo, const std::string& descricao, const std::string& resto) {
    return "<ns1:TResultLote_GNRE xmlns:ns1=\"" + std::string(kGnre) + "\">" + elGnre("ambiente", ambiente) +
           elGnre("numeroRecibo", numero) + "<ns1:situacaoProcess>" + elGnre("codigo", codigo) + elGnre("descricao", descricao) +
           "</ns1:situacaoProcess>" + resto + "</ns1:TResultLote_GNRE>";
  };
  // Held until the return, because the entry is read and changed below. The log function therefore
  // runs under the lock and must not call lotes(), which would wait for the same mutex.
  std::lock_guard lock(mutex_);
  auto it = lotes_.find(numero);
  // find() is used because operator[] would create a lot for an unknown number.
  if (it == lotes_.end()) {
    log_("GNRE resultado " + numero + " -> recibo não encontrado");
    return ret("600", "Recibo não encontrado", "");
  }
  // Checked before the rejection, so a lot to be rejected is also "in process" first. With
  // processando=2, the first two queries get 401 and the third gets 402 or 403.
  if (it->second.pendentes > 0) {
    --it->second.pendentes;
    log_("GNRE resultado " + numero + " -> em processamento");
    return ret("401", "Lote em processamento", "");
  }
  if (it->second.rejeitado) {
    log_("GNRE resultado " + numero + " -> rejeitado");
    return ret("403", "Lote processado com pendência", "<ns1:resultado><ns1:motivosRejeicao>" + elGnre("codigo", "999") +
                                                             elGnre("descricao", "Guia rejeitada pelo cenário") +
                                                             "</ns1:motivosRejeicao></ns1:resultado>");
  }
  log_("GNRE resultado " + numero + " -> processado");
  return ret("402", "Lote Processado com sucesso",
             "<ns1:resultado><ns1:guia>" + elGnre("situacaoGuia", "0") + elGnre("codigoBarras", std::string(48, '8')) +
                 "</ns1:guia></ns1:resultado>");
}

// Homologation and production get the same addresses, so either setting reaches this server.
// baseUrl must not end in a slash: the path would then begin with "//gnre/", which claims()
// doesn't accept.
void GnreServices::writeServersFiles(const std::string& baseUrl, const std::filesystem::path& serversDir) const {
  const std::string b = baseUrl + "/gnre/";
  fb::writeFileAtomic(serversDir / "gnre.ini", "[GNRE]\r\nRecepcaoHomologacao=" + b + "GnreLoteRecepcao\r\nConsultaHomologacao=" +
                                                   b + "GnreResultadoLote\r\nRecepcaoProducao=" + b +
                                                   "GnreLoteRecepcao\r\nConsultaProducao=" + b + "GnreResultadoLote\r\n");
}

}  // namespace authsim
