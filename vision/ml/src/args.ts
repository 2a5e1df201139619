// The command line: --flavour fast|plain --models <folder>.

export type Flavour = 'fast' | 'plain';

export interface Args {
  flavour: Flavour;
  models: string;
}

export function parseArgs(argv: string[]): Args {
  let flavour: Flavour | undefined;
  let models: string | undefined;
  for (let k = 0; k < argv.length; k++) {
    const name = argv[k];
    const value = argv[k + 1];
    if (value === undefined) throw new Error(`${name} needs a value`);
    if (name === '--flavour') {
      if (value !== 'fast' && value !== 'plain') throw new Error(`unknown flavour ${value}`);
      flavour = value;
    } else if (name === '--models') {
      models = value;
    } else {
      throw new Error(`unknown argument ${name}`);
    }
    k++;
  }
  if (!flavour || !models) {
    throw new Error('usage: vision-ml --flavour fast|plain --models <folder>');
  }
  return { flavour, models };
}
