// What a command is: one rule for the remote function, the HTTP intake and the dispatcher. A
// command is "<VERB>=<registro>": one of the dispatcher's 36 verbs at the very start of the text
// (the verb includes its equals sign, letter case as written) followed by the registro, a decimal
// number (blanks around it allowed) that fits the documents' key columns, numeric(15,0): up to 15
// digits, read as an integer, never through a floating-point number. A text the dispatcher would
// not run is no command: the entries refuse it instead of recording it.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace robo {

// The largest registro the key columns (numeric(15,0)) hold.
inline constexpr qint64 kMaiorRegistro = 999'999'999'999'999;

// A registro as the key columns hold it: an optional sign and up to 15 significant digits, blanks
// around them allowed; nothing for any other text (a fraction, an exponent, 16 digits or more).
inline std::optional<qint64> lerRegistro(QStringView texto) {
  texto = texto.trimmed();
  bool negativo = false;
  if (!texto.isEmpty() && (texto.front() == u'+' || texto.front() == u'-')) {
    negativo = texto.front() == u'-';
    texto = texto.mid(1);
  }
  if (texto.isEmpty()) return std::nullopt;
  qint64 n = 0;
  for (const QChar ch : texto) {
    if (ch < u'0' || ch > u'9') return std::nullopt;
    n = n * 10 + (ch.unicode() - u'0');
    if (n > kMaiorRegistro) return std::nullopt;
  }
  return negativo ? -n : n;
}

struct TComandoRobo {
  QString verbo;     // with its "=" ("PROCESSAR_NFE=")
  qint64 registro = 0;
  // The verb as the command processor takes it, without its "=".
  QString secao() const { return verbo.left(verbo.size() - 1); }
};

// The dispatcher's verbs, in the order they are tried. None is the beginning of another.
inline const QStringList& verbosComando() {
  static const QStringList verbos = {
      "PROCESSAR_NFE=",      "CANCELAR_NFE=",       "INUTILIZAR_NFE=",        "PROCESSAR_CCE=",
      "PROCESSAR_CLE=",      "REIMPRIMIR_NFE=",     "REIMPRIMIR_LOTE_NFE=",   "REENVIAREMAIL_NFE=",
      "ENVIAREMAIL_NFE=",    "REENVIAREMAIL_LOTE_NFE=", "PROCESSAR_CTE=",     "CANCELAR_CTE=",
      "INUTILIZAR_CTE=",     "REIMPRIMIR_CTE=",     "REENVIAREMAIL_CTE=",     "CONSULTAR_MDE=",
      "MANIFESTAR_NFE=",     "DOWNLOAD_NFE=",       "PROCESSAR_NFSE=",        "CANCELAR_NFSE=",
      "REIMPRIMIR_NFSE=",    "REENVIAREMAIL_NFSE=", "PROCESSAR_NFS=",         "CANCELAR_NFS=",
      "REIMPRIMIR_NFS=",     "REENVIAREMAIL_NFS=",  "PROCESSAR_MDF=",         "CANCELAR_MDF=",
      "ENCERRAR_MDF=",       "INCLUSAO_MDF=",       "PROCESSAR_REIMPRESSAO=", "PROCESSAR_REENVIOEMAIL=",
      "PROCESSAR_GNRE=",     "CONSULTAR_GNRE=",     "PROCESSAR_PENDENTES=",   "TESTAR_ROBO=",
  };
  return verbos;
}

// The command a text stands for; nothing when the dispatcher would not run it.
inline std::optional<TComandoRobo> interpretarComando(const QString& texto) {
  for (const QString& verbo : verbosComando()) {
    if (!texto.startsWith(verbo)) continue;
    const auto registro = lerRegistro(QStringView(texto).mid(verbo.size()));
    if (!registro) return std::nullopt;
    return TComandoRobo{verbo, *registro};
  }
  return std::nullopt;
}

}  // namespace robo
