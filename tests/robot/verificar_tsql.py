"""Parses T-SQL texts with sqlfluff's T-SQL dialect, several files at once in worker processes.

Usage: verificar_tsql.py FILE...
Writes one line per file, in the order given:
  OK <file>
  ERRO <file>:<line>:<position>: <what sqlfluff found>
Exits 0 when every line was written (whatever the verdicts), 2 when sqlfluff cannot be loaded.
"""
import multiprocessing
import os
import sys

_linter = None


def _iniciar():
    global _linter
    from sqlfluff.core import FluffConfig, Linter

    # The texts are SQL as sent to the server, not templates: the raw templater leaves them as
    # they are.
    _linter = Linter(config=FluffConfig(overrides={"dialect": "tsql", "templater": "raw"}))


def _verificar(caminho):
    with open(caminho, encoding="utf-8") as f:
        texto = f.read()
    analise = _linter.parse_string(texto, fname=caminho)
    if analise.violations:
        v = analise.violations[0]
        descricao = v.desc()
        prefixo = f"Line {v.line_no}, Position {v.line_pos}: "
        if descricao.startswith(prefixo):
            descricao = descricao[len(prefixo):]
        return f"ERRO {caminho}:{v.line_no}:{v.line_pos}: {descricao}"
    if analise.tree is None:
        return f"ERRO {caminho}:1:1: sqlfluff produced no parse tree"
    for trecho in analise.tree.recursive_crawl("unparsable"):
        linha, posicao = trecho.pos_marker.source_position()
        return f"ERRO {caminho}:{linha}:{posicao}: unparsable section {trecho.raw!r}"
    return f"OK {caminho}"


def main(arquivos):
    try:
        _iniciar()
    except ImportError as e:
        print(f"sqlfluff cannot be loaded: {e}", file=sys.stderr)
        return 2
    processos = min(len(arquivos), len(os.sched_getaffinity(0)))
    if processos <= 1:
        for v in map(_verificar, arquivos):
            print(v, flush=True)
        return 0
    # Forked workers inherit the loaded dialect.
    with multiprocessing.get_context("fork").Pool(processos) as pool:
        for v in pool.imap(_verificar, arquivos, chunksize=2):
            print(v, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
