#include "fiscal/nfse/providers/qbkSaoPauloCollection.h"

#include <algorithm>
#include <memory>

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::saopaulo {

namespace {

std::string semMascara(std::string aTexto) {
  aTexto.erase(std::remove_if(aTexto.begin(), aTexto.end(), [](char ch) { return ch == '.' || ch == ',' || ch == '-' || ch == '/'; }),
               aTexto.end());
  return aTexto;
}

std::string zerosEsquerda(const std::string& aTexto, int aLargura) {
  return fb::engine::PreencherTexto(aTexto, aLargura, '0', true);
}

// The kind of a document by its length as given: 11 a CPF ("1"), 14 a CNPJ ("2").
std::string tipoDocumento(const std::string& aDocumento, const char* aParametro) {
  if (aDocumento.size() == 11) return "1";
  if (aDocumento.size() == 14) return "2";
  throw EqbkNFSeCollectionException(std::string("Valor inválido para o parâmetro ") + aParametro);
}

}  // namespace

std::string AssinarTextoSaoPaulo(TqbkCustomNFSe* aComponente, const std::string& aTexto) {
  const auto assinador = std::make_unique<TqbkQuoin>();
  assinador->UsarCertificadoDe(aComponente);
  return assinador->ProcessarTexto(aTexto);
}

std::string AssinarPedidoSaoPaulo(TqbkCustomNFSe* aComponente, const std::string& aXml, const std::string& aId,
                                  int aTipoNo) {
  const auto assinador = std::make_unique<TqbkQuoin>();
  assinador->UsarCertificadoDe(aComponente);
  assinador->RemoverAcentos = aComponente->GetRemoverAcentos();
  assinador->TipoNo = aTipoNo;
  assinador->ModoAssinatura2 = 1;
  assinador->IdTag = aId;
  return assinador->Assinar(aXml, aId);
}

// ---- GerarAssinaturaAdicional ----------------------------------------------------------------------

void TqbkGerarAssinaturaAdicionalSaoPaulo::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  for (const char* nome : {"InscricaoPrestador", "SerieRPS", "NumeroRPS", "DataEmissao", "TributacaoRPS", "StatusRPS",
                           "ISSRetido", "ValorServicos", "ValorDeducoes", "CodigoServico", "CPFCNPJTomador",
                           "CPFCNPJIntermediario", "ISSRetidoIntermediario"})
    Parametros().RegistrarParametro(nome, "");
}

void TqbkGerarAssinaturaAdicionalSaoPaulo::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string texto = MontarTextoAssinatura();
  SetResponse(AssinarTextoSaoPaulo(aComponente, texto));
}

std::string TqbkGerarAssinaturaAdicionalSaoPaulo::Obrigatorio(const std::string& aNome) {
  std::string valor;
  Parametros().GetValueChecked(aNome, true, valor, std::string());
  return valor;
}

std::string TqbkGerarAssinaturaAdicionalSaoPaulo::ObterValorNumerico(const std::string& aNome, int aLargura) {
  return zerosEsquerda(semMascara(Parametros().GetValue(aNome)), aLargura);
}

int TqbkGerarAssinaturaAdicionalSaoPaulo::ValidarValorLista(const std::string& aNome,
                                                            const std::vector<std::string>& aLista,
                                                            std::string& aValor) {
  aValor = Obrigatorio(aNome);
  const auto p = std::find(aLista.begin(), aLista.end(), aValor);
  if (p == aLista.end()) throw EqbkNFSeCollectionException("Valor inválido para o parâmetro " + aNome);
  return static_cast<int>(p - aLista.begin()) + 1;
}

std::string TqbkGerarAssinaturaAdicionalSaoPaulo::MontarTextoRps(bool aSerieMaiuscula) {
  std::string texto = zerosEsquerda(Obrigatorio("InscricaoPrestador"), 8);
  const std::string serie = fb::engine::PreencherTexto(Obrigatorio("SerieRPS"), 5, ' ', false);
  texto += aSerieMaiuscula ? fb::upper(serie) : serie;
  texto += zerosEsquerda(Obrigatorio("NumeroRPS"), 12);
  texto += fb::formatDateTime("yyyymmdd", XsdDateTimeToDateTime(Obrigatorio("DataEmissao")));
  std::string valor;
  ValidarValorLista("TributacaoRPS", {"T", "F", "A", "B", "M", "N", "X", "V", "P", "C", "D", "R", "S"}, valor);
  texto += valor;
  ValidarValorLista("StatusRPS", {"N", "C", "E"}, valor);
  texto += valor;
  texto += ValidarValorLista("ISSRetido", {"true", "false"}, valor) == 1 ? "S" : "N";
  texto += ObterValorNumerico("ValorServicos", 15);
  texto += ObterValorNumerico("ValorDeducoes", 15);
  texto += ObterValorNumerico("CodigoServico", 5);
  const std::string tomador = Parametros().GetValue("CPFCNPJTomador");
  texto += tomador.empty() ? std::string("3") : tipoDocumento(tomador, "CPFCNPJTomador");
  texto += ObterValorNumerico("CPFCNPJTomador", 14);
  return texto;
}

std::string TqbkGerarAssinaturaAdicionalSaoPaulo::MontarTextoAssinatura() {
  std::string texto = MontarTextoRps(true);
  const std::string intermediario = Parametros().GetValue("CPFCNPJIntermediario");
  if (!intermediario.empty()) {
    texto += tipoDocumento(intermediario, "CPFCNPJIntermediario");
    texto += zerosEsquerda(intermediario, 14);
    const std::string iss = fb::lower(Parametros().GetValue("ISSRetidoIntermediario"));
    if (iss == "1" || iss == "sim" || iss == "true")
      texto += "S";
    else if (iss.empty() || iss == "2" || iss == "nao" || iss == "não" || iss == "false")
      texto += "N";
    else
      throw EqbkNFSeCollectionException(
          "Valor inválido para o campo ISSRetidoIntermediario. Valores aceitos: 1, sim, true, 2, nao, não, false.");
  }
  return texto;
}

// ---- GerarAssinaturaAdicionalCancelamento ----------------------------------------------------------

void TqbkGerarAssinaturaAdicionalCancelamentoSaoPaulo::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("InscricaoPrestador", "");
  Parametros().RegistrarParametro("NumeroNFe", "");
}

std::string TqbkGerarAssinaturaAdicionalCancelamentoSaoPaulo::MontarTextoAssinatura() {
  return zerosEsquerda(Obrigatorio("InscricaoPrestador"), 8) + zerosEsquerda(Obrigatorio("NumeroNFe"), 12);
}

}  // namespace fb::nfse::saopaulo
