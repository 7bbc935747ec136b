/*
 * Runs a component's NFS-e operations through its registered commands, passing text parameters in
 * and returning the reply as text. The operation methods pair their arguments with the parameter
 * names of a "_ViaProxy" command and pass them to one shared routine, which fills the command,
 * runs it and post-processes the reply as the operation asks. A component has to be attached
 * first, since running without one raises EqbkNFSeProxyException. The link is kept on both sides:
 * the proxy holds a pointer to the component, and the component lists the address of that pointer.
 */
#include "fiscal/nfse/qbkProxyNFSe.h"

#include <algorithm>
#include <charconv>

#include "common/Text.h"

namespace fb::nfse {

namespace {

// Parameters of the proxy's operations, named as the commands declare them.
using P = std::pair<const char*, const std::string*>;

}  // namespace

// Detaching takes this proxy's field out of the component's list, which would otherwise keep the
// address of a destroyed member.
TqbkProxyNFSe::~TqbkProxyNFSe() { SetComponenteNFSe(nullptr); }

// Setting the same component again returns early, so the field is not listed twice. The old
// component's entry has to go before the pointer changes, because the old list is reached through
// that pointer. Null only detaches.
void TqbkProxyNFSe::SetComponenteNFSe(TqbkNFSe* aComponente) {
  if (componente_ == aComponente) return;
  if (componente_) {
    auto& v = componente_->proxies_;
    v.erase(std::remove(v.begin(), v.end(), &componente_), v.end());
  }
  componente_ = aComponente;
  if (componente_) componente_->proxies_.push_back(&componente_);
}

TqbkNFSe& TqbkProxyNFSe::Componente() const {
  if (!componente_) throw EqbkNFSeProxyException("Componente NFSe não instanciado");
  return *componente_;
}

// The parameters are pointers to the caller's strings, so those strings must outlive the call.
// Every listed name is written on each call, empty values included, so an argument left empty
// replaces what an earlier call set.
std::string TqbkProxyNFSe::Executar(const std::string& aAlias, TParametros aParametros, TPosProcessamento aTipo) {
  TqbkNFSe& c = Componente();
  for (const auto& [nome, valor] : aParametros) c.ObterComando(aAlias)->Parametros().SetValue(nome, *valor);
  // The command's result is handed over, and so is the reply to the extraction: a large reply is
  // never kept by a command beside the copy the caller gets.
  // A reply the command left as it came is shared with the component's last log: it is read in
  // place, and only what the caller gets is a new text.
  TqbkTextoResposta r = c.ExecutarComandoTomandoResposta(aAlias);
  // This test comes before any extraction: a reply holding a closing faultstring tag goes back
  // whole, so the caller can read the error whatever post-processing was asked for.
  if (aTipo == TPosProcessamento::Nenhum || fb::ifind(r.Texto(), "</faultstring>") != std::string::npos)
    return std::move(r).Tomar();
  // A shared reply is passed as a view because the log still uses its text; an unshared one can be
  // moved into the extraction.
  if (aTipo == TPosProcessamento::A)
    return r.Compartilhado() ? TqbkCustomNFSe::ExtrairConteudoXml(std::string_view(r.Texto()))
                             : TqbkCustomNFSe::ExtrairConteudoXml(std::move(r).Tomar());
  TqbkCollectionItem* extrair = c.ObterComando("ExtractEscapedContent");
  extrair->Parametros().SetValue("XML", std::move(r));
  // Drops what this method still holds of the reply before the second command runs.
  r = {};
  std::string extraido = c.ExecutarComandoTomandoResposta("ExtractEscapedContent").Tomar();
  // The extraction command outlives this call, so its parameter is emptied to avoid keeping the
  // reply there.
  extrair->Parametros().SetValue("XML", std::string());
  return extraido;
}

std::string TqbkProxyNFSe::GerarXMLPorTX2(const std::string& aArquivoTX2, const std::string& aExtras) {
  return Executar("GerarXMLPorTX2_ViaProxy", {P{"ArquivoTX2", &aArquivoTX2}, P{"Extras", &aExtras}},
                  TPosProcessamento::Nenhum);
}

std::string TqbkProxyNFSe::Assinar(const std::string& aXML, const std::string& aExtras) {
  return Executar("AssinarXML_ViaProxy", {P{"XML", &aXML}, P{"Extras", &aExtras}}, TPosProcessamento::Nenhum);
}

std::string TqbkProxyNFSe::Enviar(const std::string& aXML, const std::string& aExtras) {
  return Executar("Enviar_ViaProxy", {P{"XML", &aXML}, P{"Extras", &aExtras}}, TPosProcessamento::Nenhum);
}

std::string TqbkProxyNFSe::EnviarSincrono(const std::string& aXML, const std::string& aExtras) {
  return Executar("EnviarSincrono_ViaProxy", {P{"XML", &aXML}, P{"Extras", &aExtras}}, TPosProcessamento::Nenhum);
}

std::string TqbkProxyNFSe::ConsultarLote(const std::string& aProtocolo, const std::string& aExtras) {
  return Executar("ConsultarLote_ViaProxy", {P{"Protocolo", &aProtocolo}, P{"Extras", &aExtras}},
                  TPosProcessamento::A);
}

std::string TqbkProxyNFSe::ConsultarNota(const std::string& aNumeroNota, const std::string& aExtras) {
  // Called for its exception alone: a missing component is reported before an empty argument.
  Componente();
  if (aNumeroNota.empty()) throw CreateFmt<EqbkNFSeCheckParams>("Parâmetro \"%s\" não possui valor", "aNumeroNota");
  return Executar("ConsultarNota_ViaProxy", {P{"NumeroNota", &aNumeroNota}, P{"Extras", &aExtras}},
                  TPosProcessamento::B);
}

std::string TqbkProxyNFSe::ConsultarNFSePorRPS(const std::string& aNumeroRPS, const std::string& aSerieRPS,
                                               const std::string& aTipoRPS, const std::string& aExtras) {
  Componente();
  if (aNumeroRPS.empty()) throw CreateFmt<EqbkNFSeCheckParams>("Parâmetro \"%s\" não possui valor", "aNumeroRPS");
  // A signed 64-bit decimal integer, nothing around it.
  long long numero = 0;
  // std::from_chars accepts a minus sign but not a plus, so a leading plus is skipped here.
  // Reading index 0 relies on the empty check above.
  const char* inicio = aNumeroRPS.data() + (aNumeroRPS[0] == '+' ? 1 : 0);
  const char* fim = aNumeroRPS.data() + aNumeroRPS.size();
  const auto [ptr, ec] = std::from_chars(inicio, fim, numero);
  // The whole text must be consumed: "12a" stops at the "a" and is refused, as is a value beyond
  // 64 bits. The parsed number is then discarded and the command gets the text as typed, so "007"
  // keeps its zeros.
  if (ec != std::errc() || ptr != fim || inicio == fim)
    throw CreateFmt<EqbkNFSeCheckParams>("Parâmetro inválido: %s", "aNumeroRPS");
  // Counts characters, not digits: a plus sign followed by 15 digits makes 16 and is refused.
  if (aNumeroRPS.size() > 15) throw EqbkNFSeCheckParams("Número do RPS não deve ter mais do que 15 caracteres");
  return Executar("ConsultarNFSePorRPS_ViaProxy",
                  {P{"NumeroRPS", &aNumeroRPS}, P{"SerieRPS", &aSerieRPS}, P{"TipoRPS", &aTipoRPS},
                   P{"Extras", &aExtras}},
                  TPosProcessamento::B);
}

std::string TqbkProxyNFSe::CancelarNota(const std::string& aChaveNota, const std::string& aExtras) {
  return Executar("CancelarNota_ViaProxy", {P{"ChaveNota", &aChaveNota}, P{"Extras", &aExtras}}, TPosProcessamento::A);
}

std::string TqbkProxyNFSe::ConsultarNotasTomadas(const std::string& aNomeCidade, const std::string& aDocumentoTomador,
                                                 const std::string& aIMTomador,
                                                 const std::string& aDocumentoPrestadorConsulente,
                                                 const std::string& aIMPrestadorConsulente,
                                                 const std::string& aDataInicial, const std::string& aDataFinal,
                                                 const std::string& aPagina, const std::string& aExtras) {
  // No argument is checked here; empty filters and dates reach the command as empty values.
  return Executar("ConsultarNotasTomadas_ViaProxy",
                  {P{"NomeCidade", &aNomeCidade}, P{"DocumentoTomador", &aDocumentoTomador},
                   P{"IMTomador", &aIMTomador}, P{"DocumentoPrestadorConsulente", &aDocumentoPrestadorConsulente},
                   P{"IMPrestadorConsulente", &aIMPrestadorConsulente}, P{"DataInicial", &aDataInicial},
                   P{"DataFinal", &aDataFinal}, P{"Pagina", &aPagina}, P{"Extras", &aExtras}},
                  TPosProcessamento::B);
}

}  // namespace fb::nfse
