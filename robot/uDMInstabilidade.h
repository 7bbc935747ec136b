// The instability module: the record of NF-e held back because an authority's web service was
// unstable or unreachable.
#pragma once

namespace robo {

namespace db {
class Conexao;
}

class TDMInstabilidade {
 public:
  // The ERP connection the module's queries run on (given at each activation of the window).
  db::Conexao* Servidor = nullptr;

  // Creates NFE_INSTABILIDADE_SEFAZ when missing; a table of an older robot whose REGISTRO_NFE
  // holds only 9 digits is widened to the 15 digits of the document keys.
  void criarTabela();
};

}  // namespace robo
