#include "robot/processor/nfse/LeitoresNFSe.h"
#include "robot/processor/nfse/ProcessarNFSe.h"
#include "robot/processor/shared/Conversoes.h"

#include "common/Encoding.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"

#include <memory>

namespace robo {

using namespace conversoes;

namespace {

// The converted text as UTF-8, each value in as the QString of it would carry it (the converter's
// texts are UTF-8; a value that is not is read as a QString reads it). Counting, it only adds up
// the size the text will have, so that a list of many notes is written once into its own room;
// given where to, it hands each piece on as it is written (RespostaXml::escrita).
class Texto {
 public:
  explicit Texto(bool contar = false) : contar_(contar) {}
  explicit Texto(const RespostaXml::Destino& destino) : contar_(false), destino_(&destino) {}
  Texto& operator<<(std::string_view t) {
    if (!fb::isValidUtf8(t)) {
      const QByteArray lido = QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())).toUtf8();
      return *this << std::string_view(lido.constData(), static_cast<std::size_t>(lido.size()));
    }
    if (contar_) tamanho_ += static_cast<qsizetype>(t.size());
    else if (destino_) (*destino_)(t);
    else bytes_.append(t.data(), static_cast<qsizetype>(t.size()));
    return *this;
  }
  Texto& elemento(std::string_view nome, std::string_view valor) {
    return *this << "<" << nome << ">" << valor << "</" << nome << ">";
  }
  qsizetype tamanho() const { return tamanho_; }
  RespostaXml tomar() { return RespostaXml::deUtf8(std::move(bytes_)); }

 private:
  bool contar_;
  const RespostaXml::Destino* destino_ = nullptr;
  qsizetype tamanho_ = 0;
  QByteArray bytes_;
};

// The status element; any status outside 0 to 2 writes none.
std::string_view status(int s) {
  switch (s) {
    case 0: return "<Status>SUCESSO</Status>";
    case 1: return "<Status>EM PROCESSAMENTO</Status>";
    case 2: return "<Status>ERRO</Status>";
    default: return {};
  }
}

// The note block, in the converter's member order; the reason and the note's XML last (read where
// the note keeps it: a note of many MB is not copied to be written in).
void blocoNota(Texto& t, const fb::nfse::IqbkRetConsultaNFSe& n, QString* numeroNFSe) {
  t.elemento("CNPJ", n.CNPJ());
  t.elemento("InscricaoMunicipal", n.InscricaoMunicipal());
  t.elemento("SerieRPS", n.SerieRPS());
  t.elemento("NumeroRPS", n.NumeroRPS());
  const std::string numero = n.NumeroNFSe();
  if (numeroNFSe) *numeroNFSe = q(numero);
  t.elemento("NumeroNFSe", numero);
  t.elemento("DataEmissao", n.DataEmissao());
  t.elemento("CodigoVerificacao", n.CodigoVerificacao());
  t.elemento("Situacao", n.Situacao());
  t.elemento("DataCancelamento", n.DataCancelamento());
  t.elemento("ChaveCancelamento", n.ChaveCancelamento());
  t.elemento("Tipo", n.Tipo());
  t.elemento("Motivo", n.Motivo());
  if (const std::string* guardado = n.XMLGuardado()) {
    t.elemento("XML", *guardado);
  } else {
    t.elemento("XML", n.XML());
  }
}

// The list: every note, or only `somenteNota`.
void listaNotas(Texto& t, const fb::nfse::IqbkRetConsultaLoteNFSe& r, int somenteNota) {
  const int s = r.Status();
  if (s == 1) {
    t << status(1);
    return;
  }
  if (s == 2) {
    t << status(2);
    t.elemento("Motivo", r.Motivo());
    return;
  }
  const std::shared_ptr<fb::nfse::IqbkListaNotasNFSe> notas = r.Notas();
  if (!notas) return;
  const int n = notas->Count();
  for (int i = 0; i < n; ++i) {
    if (somenteNota >= 0 && i != somenteNota) continue;
    const std::shared_ptr<fb::nfse::IqbkRetConsultaNFSe> nota = notas->Item(i);
    t << status(0);
    if (nota) blocoNota(t, *nota, nullptr);
  }
}

RespostaXml lista(std::string_view raiz, const fb::nfse::IqbkRetConsultaLoteNFSe& r, int somenteNota) {
  const auto escrever = [&](Texto& t) {
    t << "<" << raiz << ">";
    listaNotas(t, r, somenteNota);
    t << "</" << raiz << ">";
  };
  Texto contado(true);
  escrever(contado);
  // A list of many MB (a note's XML of that size) goes to a file as it is written, not held whole
  // beside the notes it is written from.
  return RespostaXml::escrita(static_cast<std::size_t>(contado.tamanho()), [&](const RespostaXml::Destino& destino) {
    Texto t(destino);
    escrever(t);
  });
}

}  // namespace

QString LerRetornoEnvio(const fb::nfse::IqbkRetEnvioNFSe& r, QString& protocoloNFSe) {
  Texto t;
  t << "<getRetornoEnvio>" << status(r.Status());
  t.elemento("Motivo", r.Motivo());
  const std::string protocolo = r.Protocolo();
  protocoloNFSe = q(protocolo);
  t.elemento("Protocolo", protocolo);
  t << "</getRetornoEnvio>";
  return t.tomar().texto();
}

QString LerRetornoEnvioSincrono(const fb::nfse::IqbkRetEnvioSincronoNFSe& r, int somenteNota) {
  return LerRetornoEnvioSincronoUtf8(r, somenteNota).texto();
}

QString LerRetornoConsultaLote(const fb::nfse::IqbkRetConsultaLoteNFSe& r, int somenteNota) {
  return LerRetornoConsultaLoteUtf8(r, somenteNota).texto();
}

RespostaXml LerRetornoEnvioSincronoUtf8(const fb::nfse::IqbkRetEnvioSincronoNFSe& r, int somenteNota) {
  return lista("getRetornoEnvioSincrono", r, somenteNota);
}

RespostaXml LerRetornoConsultaLoteUtf8(const fb::nfse::IqbkRetConsultaLoteNFSe& r, int somenteNota) {
  return lista("getRetornoConsultaLoteNFSe", r, somenteNota);
}

QString LerRetornoConsultaNFSe(const fb::nfse::IqbkRetConsultaNFSe& r, QString& numeroNFSe) {
  return LerRetornoConsultaNFSeUtf8(r, numeroNFSe).texto();
}

RespostaXml LerRetornoConsultaNFSeUtf8(const fb::nfse::IqbkRetConsultaNFSe& r, QString& numeroNFSe) {
  Texto t;
  t << "<getRetornoConsultaNFSe>";
  const int s = r.Status();
  if (s == 2) {
    t << status(2);
    t.elemento("Motivo", r.Motivo());
  } else {
    t << status(s);
    blocoNota(t, r, &numeroNFSe);
  }
  t << "</getRetornoConsultaNFSe>";
  return t.tomar();
}

QString LerRetornoCancelamento(const fb::nfse::IqbkRetCancelaNFSe& r) {
  Texto t;
  t << "<getRetornoCancelamento>";
  const int s = r.Status();
  if (s == 2) {
    t << status(2);
    t.elemento("Motivo", r.Motivo());
  } else {
    t << status(s);
    t.elemento("DataCancelamento", r.DataCancelamento());
  }
  t << "</getRetornoCancelamento>";
  return t.tomar().texto();
}

QString ConsultaSemANota(const fb::nfse::IqbkRetConsultaNFSe& nota, const IdentidadeNota& doc) {
  if (nota.Status() != 0) {
    const QString motivo = q(nota.Motivo()).trimmed();
    return "não trouxe a NFS-e" + (motivo.isEmpty() ? QString() : " (" + motivo + ")");
  }
  // The note queried is the document's own only when the reply says so.
  if (const QString outra = NotaNaoIdentificada(nota, doc); !outra.isEmpty()) return "trouxe " + outra;
  return QString();
}

QString CancelamentoNaoConfirmado(const fb::nfse::IqbkRetConsultaNFSe& nota, const IdentidadeNota& doc) {
  if (const QString sem = ConsultaSemANota(nota, doc); !sem.isEmpty()) return "a consulta " + sem;
  const QString numero = q(nota.NumeroNFSe()).trimmed();
  if (q(nota.Situacao()).trimmed() != "2" && q(nota.DataCancelamento()).trimmed().isEmpty())
    return "a NFS-e " + (numero.isEmpty() ? doc.chave.trimmed() : numero) + " consta sem cancelamento";
  return QString();
}

}  // namespace robo
