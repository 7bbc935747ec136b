#include "fiscal/nfse/qbkNFSeConverterAdapter.h"

#include <stdexcept>
#include <utility>

namespace fb::nfse {

namespace {

using fb::platform::TNotaConvertida;
using fb::platform::TRetornoConvertidoNFSe;
using fb::platform::TTipoConversaoNFSe;

// The shared part of every result: the converted reply it reads.
template <class I>
class TRet : public I {
 public:
  explicit TRet(std::shared_ptr<const TRetornoConvertidoNFSe> r) : r_(std::move(r)) {}
  std::string Motivo() const override { return r_->Motivo; }
  int Status() const override { return r_->Status; }

 protected:
  std::shared_ptr<const TRetornoConvertidoNFSe> r_;
};

class TRetEnvio final : public TRet<IqbkRetEnvioNFSe> {
 public:
  using TRet::TRet;
  std::string Protocolo() const override { return r_->Protocolo; }
};

class TRetCancela final : public TRet<IqbkRetCancelaNFSe> {
 public:
  using TRet::TRet;
  std::string DataCancelamento() const override { return r_->DataCancelamento; }
};

// One note: an item of a list (its own reason and status) or the single note of a query
// (the reply's reason and status, the first note's fields; empty fields without a note).
class TRetNota final : public IqbkRetConsultaNFSe {
 public:
  TRetNota(std::shared_ptr<const TRetornoConvertidoNFSe> r, const TNotaConvertida* nota, bool item)
      : r_(std::move(r)), nota_(nota), item_(item) {}
  std::string Motivo() const override { return item_ ? nota_->Motivo : r_->Motivo; }
  int Status() const override { return item_ ? nota_->Status : r_->Status; }
  std::string CNPJ() const override { return campo(&TNotaConvertida::CNPJ); }
  std::string InscricaoMunicipal() const override { return campo(&TNotaConvertida::InscricaoMunicipal); }
  std::string SerieRPS() const override { return campo(&TNotaConvertida::SerieRPS); }
  std::string NumeroRPS() const override { return campo(&TNotaConvertida::NumeroRPS); }
  std::string NumeroNFSe() const override { return campo(&TNotaConvertida::NumeroNFSe); }
  std::string DataEmissao() const override { return campo(&TNotaConvertida::DataEmissao); }
  std::string CodigoVerificacao() const override { return campo(&TNotaConvertida::CodigoVerificacao); }
  std::string Situacao() const override { return campo(&TNotaConvertida::Situacao); }
  std::string DataCancelamento() const override {
    return nota_ ? nota_->DataCancelamento : r_->DataCancelamento;
  }
  std::string ChaveCancelamento() const override { return campo(&TNotaConvertida::ChaveCancelamento); }
  std::string XML() const override { return campo(&TNotaConvertida::XML); }
  std::string Tipo() const override { return campo(&TNotaConvertida::Tipo); }

 private:
  std::string campo(std::string TNotaConvertida::*m) const { return nota_ ? nota_->*m : std::string(); }
  std::shared_ptr<const TRetornoConvertidoNFSe> r_;
  const TNotaConvertida* nota_;
  bool item_;
};

class TListaNotas final : public IqbkListaNotasNFSe {
 public:
  explicit TListaNotas(std::shared_ptr<const TRetornoConvertidoNFSe> r) : r_(std::move(r)) {}
  std::shared_ptr<IqbkRetConsultaNFSe> Item(int aIndice) const override {
    if (aIndice < 0 || aIndice >= Count())
      throw std::out_of_range("Índice de nota fora da lista: " + std::to_string(aIndice));
    return std::make_shared<TRetNota>(r_, &r_->Notas[static_cast<std::size_t>(aIndice)], true);
  }
  int Count() const override { return static_cast<int>(r_->Notas.size()); }

 private:
  std::shared_ptr<const TRetornoConvertidoNFSe> r_;
};

template <class I>
class TRetLote final : public TRet<I> {
 public:
  using TRet<I>::TRet;
  std::shared_ptr<IqbkListaNotasNFSe> Notas() const override { return std::make_shared<TListaNotas>(this->r_); }
};

std::shared_ptr<IqbkRetConsultaNFSe> notaUnica(TRetornoConvertidoNFSe r) {
  auto p = std::make_shared<const TRetornoConvertidoNFSe>(std::move(r));
  return std::make_shared<TRetNota>(p, p->Notas.empty() ? nullptr : &p->Notas.front(), false);
}

template <class R>
std::shared_ptr<R> compartilhado(TRetornoConvertidoNFSe r) {
  return std::make_shared<R>(std::make_shared<const TRetornoConvertidoNFSe>(std::move(r)));
}

}  // namespace

TRetornoConvertidoNFSe TqbkNFSeTrellis::converter(TTipoConversaoNFSe aTipo, const std::string& aRetorno) {
  conversor_.OnProgress = [this](const std::string& m) {
    if (OnProgress) OnProgress(*this, m);
  };
  return conversor_.Converter(aTipo, aRetorno);
}

std::shared_ptr<IqbkRetEnvioNFSe> TqbkNFSeTrellis::ConverterEnvio(const std::string& aRetorno) {
  return compartilhado<TRetEnvio>(converter(TTipoConversaoNFSe::Envio, aRetorno));
}

std::shared_ptr<IqbkRetEnvioSincronoNFSe> TqbkNFSeTrellis::ConverterEnvioSincrono(const std::string& aRetorno) {
  return compartilhado<TRetLote<IqbkRetEnvioSincronoNFSe>>(converter(TTipoConversaoNFSe::EnvioSincrono, aRetorno));
}

std::shared_ptr<IqbkRetConsultaLoteNFSe> TqbkNFSeTrellis::ConverterConsultaLote(const std::string& aRetorno) {
  return compartilhado<TRetLote<IqbkRetConsultaLoteNFSe>>(converter(TTipoConversaoNFSe::ConsultaLote, aRetorno));
}

std::shared_ptr<IqbkRetConsultaNFSe> TqbkNFSeTrellis::ConverterConsultaNFSePorRps(const std::string& aRetorno) {
  return notaUnica(converter(TTipoConversaoNFSe::ConsultaNFSePorRps, aRetorno));
}

std::shared_ptr<IqbkRetConsultaNFSe> TqbkNFSeTrellis::ConverterConsultaNota(const std::string& aRetorno) {
  return notaUnica(converter(TTipoConversaoNFSe::ConsultaNota, aRetorno));
}

std::shared_ptr<IqbkRetCancelaNFSe> TqbkNFSeTrellis::ConverterCancelamento(const std::string& aRetorno) {
  return compartilhado<TRetCancela>(converter(TTipoConversaoNFSe::Cancelamento, aRetorno));
}

}  // namespace fb::nfse
