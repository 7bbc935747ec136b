#include "robot/processor/nfse/LeitoresNFSe.h"
#include "robot/processor/shared/Conversoes.h"

#include "fiscal/nfse/qbkNFSeConverterAdapter.h"

#include <memory>

namespace robo {

using namespace conversoes;

namespace {

QString elemento(const char* nome, const std::string& valor) {
  return QString("<%1>").arg(nome) + q(valor) + QString("</%1>").arg(nome);
}

// The status element; any status outside 0 to 2 writes none.
QString status(int s) {
  switch (s) {
    case 0: return "<Status>SUCESSO</Status>";
    case 1: return "<Status>EM PROCESSAMENTO</Status>";
    case 2: return "<Status>ERRO</Status>";
    default: return QString();
  }
}

// The note block, in the converter's member order; the reason and the XML last.
QString blocoNota(const fb::nfse::IqbkRetConsultaNFSe& n, QString* numeroNFSe) {
  QString t = elemento("CNPJ", n.CNPJ());
  t += elemento("InscricaoMunicipal", n.InscricaoMunicipal());
  t += elemento("SerieRPS", n.SerieRPS());
  t += elemento("NumeroRPS", n.NumeroRPS());
  const std::string numero = n.NumeroNFSe();
  if (numeroNFSe) *numeroNFSe = q(numero);
  t += elemento("NumeroNFSe", numero);
  t += elemento("DataEmissao", n.DataEmissao());
  t += elemento("CodigoVerificacao", n.CodigoVerificacao());
  t += elemento("Situacao", n.Situacao());
  t += elemento("DataCancelamento", n.DataCancelamento());
  t += elemento("ChaveCancelamento", n.ChaveCancelamento());
  t += elemento("Tipo", n.Tipo());
  t += elemento("Motivo", n.Motivo());
  t += elemento("XML", n.XML());
  return t;
}

QString listaNotas(const fb::nfse::IqbkRetConsultaLoteNFSe& r, int somenteNota) {
  const int s = r.Status();
  if (s == 1) return status(1);
  if (s == 2) return status(2) + elemento("Motivo", r.Motivo());
  QString t;
  const std::shared_ptr<fb::nfse::IqbkListaNotasNFSe> notas = r.Notas();
  if (!notas) return t;
  const int n = notas->Count();
  for (int i = 0; i < n; ++i) {
    if (somenteNota >= 0 && i != somenteNota) continue;
    const std::shared_ptr<fb::nfse::IqbkRetConsultaNFSe> nota = notas->Item(i);
    t += status(0);
    if (nota) t += blocoNota(*nota, nullptr);
  }
  return t;
}

}  // namespace

QString LerRetornoEnvio(const fb::nfse::IqbkRetEnvioNFSe& r, QString& protocoloNFSe) {
  QString t = "<getRetornoEnvio>";
  t += status(r.Status());
  t += elemento("Motivo", r.Motivo());
  const std::string protocolo = r.Protocolo();
  protocoloNFSe = q(protocolo);
  t += elemento("Protocolo", protocolo);
  return t + "</getRetornoEnvio>";
}

QString LerRetornoEnvioSincrono(const fb::nfse::IqbkRetEnvioSincronoNFSe& r, int somenteNota) {
  return "<getRetornoEnvioSincrono>" + listaNotas(r, somenteNota) + "</getRetornoEnvioSincrono>";
}

QString LerRetornoConsultaLote(const fb::nfse::IqbkRetConsultaLoteNFSe& r, int somenteNota) {
  return "<getRetornoConsultaLoteNFSe>" + listaNotas(r, somenteNota) + "</getRetornoConsultaLoteNFSe>";
}

QString LerRetornoConsultaNFSe(const fb::nfse::IqbkRetConsultaNFSe& r, QString& numeroNFSe) {
  QString t = "<getRetornoConsultaNFSe>";
  const int s = r.Status();
  if (s == 2) {
    t += status(2) + elemento("Motivo", r.Motivo());
  } else {
    t += status(s) + blocoNota(r, &numeroNFSe);
  }
  return t + "</getRetornoConsultaNFSe>";
}

QString LerRetornoCancelamento(const fb::nfse::IqbkRetCancelaNFSe& r) {
  QString t = "<getRetornoCancelamento>";
  const int s = r.Status();
  if (s == 2) {
    t += status(2) + elemento("Motivo", r.Motivo());
  } else {
    t += status(s) + elemento("DataCancelamento", r.DataCancelamento());
  }
  return t + "</getRetornoCancelamento>";
}

QString CancelamentoNaoConfirmado(const fb::nfse::IqbkRetConsultaNFSe& nota, const QString& chave) {
  if (nota.Status() != 0) {
    const QString motivo = q(nota.Motivo()).trimmed();
    return "a consulta não trouxe a NFS-e" + (motivo.isEmpty() ? QString() : " (" + motivo + ")");
  }
  // The note queried is the key's: its key or its number, as far as the reply gives them.
  const QString k = chave.trimmed();
  const QString chaveNota = q(nota.ChaveCancelamento()).trimmed();
  const QString numero = q(nota.NumeroNFSe()).trimmed();
  const auto semZeros = [](QString t) {
    while (t.size() > 1 && t.startsWith('0')) t.remove(0, 1);
    return t;
  };
  if (!chaveNota.isEmpty() ? semZeros(chaveNota) != semZeros(k) : !numero.isEmpty() && semZeros(numero) != semZeros(k))
    return "a consulta trouxe outra NFS-e (" + (numero.isEmpty() ? chaveNota : numero) + ")";
  if (q(nota.Situacao()).trimmed() != "2" && q(nota.DataCancelamento()).trimmed().isEmpty())
    return "a NFS-e " + (numero.isEmpty() ? k : numero) + " consta sem cancelamento";
  return QString();
}

}  // namespace robo
