import { Lock, LogIn, UserRound } from 'lucide-react';
import { type FormEvent, useState } from 'react';

import { brand } from '../brand';
import { fill, loginMessage } from '../logic/messages';
import { TEXTS } from '../logic/texts';

export interface LoginGateProps {
  busy: boolean;
  productName: string;
  onLogin: (username: string, password: string) => Promise<void>;
}

export function loginAllowed(busy: boolean, name: string, password: string): boolean {
  return !busy && name.trim().length >= 3 && password !== '';
}

export function LoginGate({ busy, productName, onLogin }: LoginGateProps) {
  const [name, setName] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const allowed = loginAllowed(busy, name, password);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!allowed) return;
    setError(null);
    try {
      await onLogin(name.trim(), password);
      setPassword('');
    } catch (failure) {
      setPassword('');
      setError(loginMessage(failure));
    }
  };

  return (
    <form className="login" role="dialog" aria-modal="true" aria-labelledby="login-title" tabIndex={-1} onSubmit={submit} noValidate>
      <img className="login-emblem" src={brand.emblem} alt="" draggable={false} />
      <span className="kicker">
        <UserRound size={14} aria-hidden="true" /> {fill(TEXTS.loginKicker, { productName })}
      </span>
      <h2 id="login-title">Inicia sesión</h2>
      <p className="lead">
        Usa la misma cuenta con la que entras al servidor. Tu nombre en el juego queda ligado a esta sesión del launcher.
      </p>
      <label className="field">
        <span>Nombre del personaje</span>
        <input
          type="text"
          autoFocus
          autoComplete="username"
          placeholder="Nombre_Apellido"
          maxLength={24}
          spellCheck={false}
          disabled={busy}
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
      </label>
      <label className="field">
        <span>Contraseña</span>
        <input
          type="password"
          autoComplete="current-password"
          maxLength={256}
          disabled={busy}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      </label>
      {error !== null && (
        <p className="login-error" role="alert">
          <Lock size={14} aria-hidden="true" /> {error}
        </p>
      )}
      <button type="submit" className="button primary wide" disabled={!allowed}>
        {busy ? (
          'Verificando...'
        ) : (
          <>
            <LogIn size={16} aria-hidden="true" /> Entrar
          </>
        )}
      </button>
      <p className="small-print">
        Tu contraseña solo viaja cifrada (HTTPS) a la API de cuentas del servidor. El launcher no la guarda.
      </p>
    </form>
  );
}
